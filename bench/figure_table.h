// The side-by-side table: one row per figure, one column per bot (ours
// first), then the best peer, the ratio of ours to it, and our goal. A
// figure is better when lower, unless its row says higher.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace biocompat::bench {

struct Measured {
    enum class Kind {
        Value,   // as measured
        AtMost,  // it happened before it could be seen: no later than value
        Above,   // it had not happened when the wait ended, after value
        None,    // not measured (the bot did not run)
    };
    Kind kind = Kind::None;
    double value = 0;
    // For a median of several rounds: the lowest and highest of them.
    double low = 0, high = 0;

    static Measured Exactly(double value) { return {Kind::Value, value, value, value}; }
    static Measured NoLaterThan(double value) { return {Kind::AtMost, value, value, value}; }
    static Measured LaterThan(double value) { return {Kind::Above, value, value, value}; }
    // The median of VALUES (not empty) with their range.
    static Measured MedianOf(std::vector<double> values);

    bool ranged() const { return kind == Kind::Value && low < high; }
};

struct FigureRow {
    std::string figure;
    std::string unit;  // printed after each value
    int decimals = 2;
    std::vector<Measured> bots;   // in the table's order, ours first
    std::optional<double> goal;   // ours must be at most this (at least, when higher is better)
    bool goal_best_peer = false;  // or at most the best peer's figure
    // Or at most this one peer's (an index into bots), best or not: a goal
    // set against a named program.
    std::optional<std::size_t> goal_peer = std::nullopt;
    // Readings a minute, say: the best peer is the highest, a goal is a
    // floor, and a bound above ("more than") meets a floor at its value.
    bool higher_better = false;
    // Against the best peer, every peer in the table must have been
    // measured: one that did not start leaves the goal NOT MEASURED rather
    // than compared with the rest.
    bool every_peer = false;
};

enum class Goal {
    None,  // the row has no goal
    Met,
    Missed,
    NotMeasured,  // nothing to compare: ours, or every peer, not measured
};

// The peer (index into bots, never ours) with the lowest figure, bounds
// counted at their value; a peer only known to be above a value is best
// only when every peer is.
std::optional<std::size_t> BestPeer(const FigureRow& row);

// Ours over the best peer's: "-" when either is not measured or the best
// is zero; marked "~" when a bound takes part.
std::string RatioText(const FigureRow& row);

// Whether ours meets the goal: a bound above never does, one at most does
// when its value does. Against the best peer (the lowest median), ours is
// worse only when the two ranges do not overlap: the rounds' spread is
// what one run can tell apart; the same against a row's goal_peer. With
// ours or the peer (every peer) not measured there is nothing compared,
// which is no goal met.
Goal CheckGoal(const FigureRow& row);

// A value, with its range when it is a median of rounds that differ:
// "0.27 (0.18-0.33)".
std::string FormatMeasured(const Measured& value, int decimals);

// The whole table, the bots' names as its column heads.
std::string RenderTable(const std::vector<std::string>& bots, const std::vector<FigureRow>& rows);

}  // namespace biocompat::bench
