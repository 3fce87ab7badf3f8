/*
 * Turns measured readings into a plain-text comparison table and judges whether our reading meets
 * its goal. RenderTable drives the rest: for each row it formats the readings, picks the best
 * peer, computes the ratio and the verdict, then aligns the columns once every cell is known. The
 * functions share no state, and they all rely on index 0 of a row's bots being ours.
 */
#include "figure_table.h"

#include <algorithm>
#include <cstdio>

namespace biocompat::bench {
namespace {

bool Known(const Measured& value) { return value.kind != Measured::Kind::None; }

// How a measured value sorts: a lower bound above any exact value of the same size.
bool Better(const Measured& a, const Measured& b, bool higher_better)
{
    // The kind decides before the size: where lower is better, an exact 120 beats "above 5".
    // AtMost gets no such treatment and competes at its value.
    const bool a_above = a.kind == Measured::Kind::Above, b_above = b.kind == Measured::Kind::Above;
    if (a_above != b_above) return higher_better ? a_above : b_above;
    return higher_better ? a.value > b.value : a.value < b.value;
}

std::string Fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Column widths count characters, and "≤" is three bytes of UTF-8.
std::size_t Shown(const std::string& text)
{
    std::size_t shown = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts each character
    // once: "≤5" is four bytes but counts as 2.
    for (unsigned char c : text) shown += (c & 0xC0) != 0x80;
    return shown;
}

std::string Pad(const std::string& text, std::size_t width, bool left)
{
    const std::size_t shown = Shown(text);
    // This return also keeps the unsigned width - shown below from wrapping round to a huge fill.
    if (shown >= width) return text;
    const std::string fill(width - shown, ' ');
    return left ? text + fill : fill + text;
}

const char* GoalText(Goal goal)
{
    switch (goal) {
        case Goal::None:
            break;
        case Goal::Met:
            return "met";
        case Goal::Missed:
            return "MISSED";
        case Goal::NotMeasured:
            return "NOT MEASURED";
    }
    return "";
}

}  // namespace

std::optional<std::size_t> BestPeer(const FigureRow& row)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 1; i < row.bots.size(); ++i) {
        if (!Known(row.bots[i])) continue;
        // The comparison is strict, so of equal peers the one listed first stays best.
        if (!best || Better(row.bots[i], row.bots[*best], row.higher_better)) best = i;
    }
    return best;
}

std::string RatioText(const FigureRow& row)
{
    const auto best = BestPeer(row);
    if (row.bots.empty() || !best || !Known(row.bots[0])) return "-";
    const Measured& ours = row.bots[0];
    const Measured& theirs = row.bots[*best];
    // Guards the division, and a negative figure gives no ratio either.
    if (theirs.value <= 0) return "-";
    const bool bounded = ours.kind != Measured::Kind::Value || theirs.kind != Measured::Kind::Value;
    return (bounded ? "~" : "") + Fixed(ours.value / theirs.value, 2);
}

Measured Measured::MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3, with
    // the range 1 to 4.
    return {Kind::Value, values[values.size() / 2], values.front(), values.back()};
}

Goal CheckGoal(const FigureRow& row)
{
    if (!row.goal && !row.goal_best_peer && !row.goal_peer) return Goal::None;
    if (row.bots.empty() || !Known(row.bots[0])) return Goal::NotMeasured;
    const Measured& ours = row.bots[0];
    if (row.higher_better) {
        // A bound on the losing side misses at once, even when the row's only goal is against a
        // peer.
        if (ours.kind == Measured::Kind::AtMost) return Goal::Missed;
        if (row.goal && ours.value < *row.goal) return Goal::Missed;
    } else {
        if (ours.kind == Measured::Kind::Above) return Goal::Missed;
        if (row.goal && ours.value > *row.goal) return Goal::Missed;
    }
    if (!row.goal_best_peer && !row.goal_peer) return Goal::Met;
    // Runs before the best peer is chosen, since BestPeer silently passes over unmeasured peers.
    // It has no effect on a row that sets only goal_peer.
    if (row.every_peer && row.goal_best_peer &&
        std::any_of(row.bots.begin() + 1, row.bots.end(), [](const Measured& m) { return !Known(m); }))
        return Goal::NotMeasured;
    auto best = BestPeer(row);
    // A named peer replaces the best one even when both goals are set. If its index is out of
    // range or it has no reading, the result is NotMeasured, with no fall back to the best peer.
    if (row.goal_peer)
        best = *row.goal_peer < row.bots.size() && Known(row.bots[*row.goal_peer]) ? row.goal_peer
                                                                                   : std::nullopt;
    if (!best) return Goal::NotMeasured;
    const Measured& theirs = row.bots[*best];
    if (row.higher_better) {
        if (theirs.kind == Measured::Kind::AtMost) return Goal::Met;
        return ours.high < theirs.low ? Goal::Missed : Goal::Met;
    }
    if (theirs.kind == Measured::Kind::Above) return Goal::Met;
    // With ours at 0.18-0.33 and theirs at 0.15-0.25, 0.18 is not above 0.25, so the goal is met;
    // from 0.26 up it would be missed. Ranges that just touch count as met. Exact readings have
    // low equal to high, which makes this a plain comparison.
    return ours.low > theirs.high ? Goal::Missed : Goal::Met;
}

std::string FormatMeasured(const Measured& value, int decimals)
{
    switch (value.kind) {
        case Measured::Kind::Value:
            if (value.ranged())
                return Fixed(value.value, decimals) + " (" + Fixed(value.low, decimals) + "-" +
                       Fixed(value.high, decimals) + ")";
            return Fixed(value.value, decimals);
        case Measured::Kind::AtMost:
            return "≤" + Fixed(value.value, decimals);
        case Measured::Kind::Above:
            return ">" + Fixed(value.value, decimals);
        case Measured::Kind::None:
            break;
    }
    return "-";
}

std::string RenderTable(const std::vector<std::string>& bots, const std::vector<FigureRow>& rows)
{
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> head{"figure"};
    head.insert(head.end(), bots.begin(), bots.end());
    for (const char* title : {"best peer", "ours/best", "goal", ""}) head.emplace_back(title);
    cells.push_back(head);
    for (const FigureRow& row : rows) {
        std::vector<std::string> line{row.figure + " (" + row.unit + ")"};
        // Runs over the column heads, not the row's readings, so a short row is filled with "-"
        // and every line has as many cells as the head. The widths below are indexed on that
        // basis.
        for (std::size_t i = 0; i < bots.size(); ++i)
            line.push_back(i < row.bots.size() ? FormatMeasured(row.bots[i], row.decimals) : "-");
        const auto best = BestPeer(row);
        line.push_back(best && *best < bots.size() ? bots[*best] : "-");
        line.push_back(RatioText(row));
        const std::string sign = row.higher_better ? "≥" : "≤";
        // Goals set together are joined by commas: 0.1 at three decimals plus a peer named ZNC
        // reads "≤0.100, ≤ZNC".
        std::string goal = row.goal ? sign + Fixed(*row.goal, row.decimals) : "";
        if (row.goal_best_peer) goal += std::string(goal.empty() ? "" : ", ") + sign + "best";
        if (row.goal_peer && *row.goal_peer < bots.size())
            goal += std::string(goal.empty() ? "" : ", ") + sign + bots[*row.goal_peer];
        line.push_back(goal);
        line.emplace_back(GoalText(CheckGoal(row)));
        cells.push_back(line);
    }
    std::vector<std::size_t> widths(head.size(), 0);
    for (const auto& line : cells)
        for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], Shown(line[i]));
    // A row without a goal ends in an empty verdict that Pad fills with spaces, hence the trimming
    // of each line's end.
    std::string text;
    for (const auto& line : cells) {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i > 0) out += "  ";
            out += Pad(line[i], widths[i], i == 0);
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    }
    return text;
}

}  // namespace biocompat::bench
