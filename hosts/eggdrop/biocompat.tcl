# biocompat for Eggdrop: answers !cp DATE DATE in the channels with the
# biocompat flag (.chanset #channel +biocompat; off by default) and in
# private messages, as the biocompat IRC bot does. ".biocompat" on the party
# line lists the channels; ".help biocompat" tells of it.
#
# In the bot's configuration, after the channels:
#   set biocompat(library) "/path/to/libbiocompat.so"   ;# optional
#   source /usr/share/eggdrop/scripts/biocompat.tcl
#
# The extension (biocompat_tcl.so) holds the driver that every biocompat host
# shares: it calls the plug-in, keeps the waiting list and knows whose
# reading is under way. The script gives it each message, calls it when it
# asks (biocompat::next_idle), sends what it gives, and tells it when
# Eggdrop has sent a reading's line (bind out): the next is given only then,
# and a little over 2 s later, so Eggdrop's queue cannot bunch a reading up.
# Replies and notices go through putserv; a reading's lines to the front of
# putquick's queue, which Eggdrop sends first, so that what it queues itself
# after joining a channel does not hold a reading up. A rehash (which sources this
# script again) ends a reading going out.

namespace eval biocompat {
    # The script itself, through any symbolic links to it.
    variable script [info script]
    while {[file type $script] eq "link"} {
        set script [file join [file dirname $script] [file readlink $script]]
    }
    variable here [file dirname [file normalize $script]]
    # Kept over a rehash: the timer for the extension's next call, and the
    # network's ISUPPORT tokens it reads.
    variable timer
    variable isupport
    if {![info exists timer]} { set timer "" }
    if {![info exists isupport]} { set isupport [dict create] }
}

if {![info exists biocompat(library)]} { set biocompat(library) "" }
if {[llength [info commands ::biocompat::open]] == 0} {
    if {[info exists biocompat(extension)]} {
        load $biocompat(extension)
    } else {
        # Installed in share/eggdrop/scripts/, the extension in lib/tcltk/biocompat/
        # of the same prefix; elsewhere, wherever Tcl finds the package.
        set extension [file join $biocompat::here .. .. .. lib tcltk biocompat biocompat_tcl.so]
        if {[file exists $extension]} { load $extension } else { package require biocompat }
    }
}
putlog "biocompat: plug-in [biocompat::open $biocompat(library)]"

setudef flag biocompat

# How the network folds nicks and tells channels: its ISUPPORT tokens, from
# Eggdrop 1.9's isupport where it has it, else from the 005 lines themselves.
proc biocompat::network_says {key value} {
    variable isupport
    if {$key ni {CASEMAPPING CHANTYPES}} { return }
    dict set isupport $key $value
    biocompat::network $key $value
}

proc biocompat::raw005 {from keyword text} {
    # "nick TOKEN=value ... :are supported by this server"
    foreach token [lrange [split [lindex [split $text :] 0] " "] 1 end] {
        set equals [string first = $token]
        if {$equals > 0} {
            biocompat::network_says [string range $token 0 [expr {$equals - 1}]] [string range $token [expr {$equals + 1}] end]
        }
    }
    return 0
}

if {[llength [info commands isupport]] > 0} {
    foreach key {CASEMAPPING CHANTYPES} {
        if {[isupport isset $key]} { biocompat::network_says $key [isupport get $key] }
    }
}
dict for {key value} $biocompat::isupport { biocompat::network $key $value }

# The sender's services account: Eggdrop 1.9.3 and later track it where the
# server offers account-notify and extended-join; earlier ones do not.
proc biocompat::account {nick chan} {
    if {[llength [info commands getaccount]] == 0} { return "" }
    if {[catch {getaccount $nick {*}$chan} account] || $account eq "*"} { return "" }
    return $account
}

# What Eggdrop knows of nick in the channels it is on: 1 if voice or more in
# one of them, and the seconds in one (the longest; "before": there when the
# bot joined, as Eggdrop gives no join time for those; empty: in none).
proc biocompat::standing {nick} {
    set voiced 0
    set longest ""
    foreach chan [channels] {
        if {![botonchan $chan] || ![onchan $nick $chan]} { continue }
        if {[isvoice $nick $chan] || [isop $nick $chan] || [ishalfop $nick $chan]} { set voiced 1 }
        set joined [getchanjoin $nick $chan]
        if {$joined == 0} {
            set longest before
        } elseif {$longest ne "before"} {
            set seconds [expr {max(0, [clock seconds] - $joined)}]
            if {$longest eq "" || $seconds > $longest} { set longest $seconds }
        }
    }
    return [list $voiced $longest]
}

proc biocompat::pub {nick uhost hand chan text} {
    if {[channel get $chan biocompat]} { biocompat::answer $chan $nick $uhost $text $chan }
}

proc biocompat::msg {nick uhost hand text} {
    biocompat::answer $::botnick $nick $uhost $text ""
}

proc biocompat::answer {destination nick uhost text chan} {
    biocompat::send [biocompat::message $destination $nick $uhost $text [biocompat::account $nick $chan] {*}[biocompat::standing $nick]]
}

# Sends what the extension gave, then sets the timer for its next call.
proc biocompat::send {lines} {
    foreach line $lines {
        # A reading's line goes before what waits in Eggdrop's fastest queue
        # (it sends one a little over 2 s after the last has gone out).
        if {$line eq [biocompat::reading_line]} { putquick $line -next } else { putserv $line }
    }
    biocompat::schedule
}

proc biocompat::schedule {} {
    variable timer
    if {$timer ne ""} { after cancel $timer }
    set timer ""
    set wait [biocompat::next_idle]
    if {$wait >= 0} { set timer [after [expr {max(1, $wait)}] biocompat::on_timer] }
}

proc biocompat::on_timer {} {
    variable timer
    set timer ""
    biocompat::send [biocompat::idle]
}

proc biocompat::out {queue text status} {
    if {[biocompat::sent $text]} { biocompat::schedule }
    return 0
}

# Before a rehash: the reading going out ends here; its remaining lines are
# still taken from the plug-in, and dropped, so that it is free again.
proc biocompat::prerehash {type} {
    biocompat::stop
    biocompat::schedule
}

# .biocompat: the channels where !cp is answered.
proc biocompat::dcc {hand idx text} {
    set on {}
    foreach chan [channels] {
        if {[channel get $chan biocompat]} { lappend on $chan }
    }
    if {[llength $on] == 0} {
        putdcc $idx "biocompat: no channel has +biocompat (.chanset #channel +biocompat); private messages are answered"
    } else {
        putdcc $idx "biocompat: !cp is answered in [join $on {, }] and in private messages"
    }
    return 1
}

# .help biocompat: Eggdrop reads help files from its help-path only, so the
# one installed beside this script is named from there.
proc biocompat::load_help {} {
    set file [file normalize [file join $biocompat::here .. help biocompat.help]]
    if {![file exists $file] || ![info exists ::help-path]} { return }
    set from [file split [file normalize [file join [pwd] [set ::help-path]]]]
    set path [string repeat "../" [expr {[llength $from] - 1}]]
    loadhelp $path[file join {*}[lrange [file split $file] 1 end]]
}
biocompat::load_help

bind pubm - * biocompat::pub
bind msgm - * biocompat::msg
bind out - "* sent" biocompat::out
bind raw - 005 biocompat::raw005
bind evnt - prerehash biocompat::prerehash
bind dcc - biocompat biocompat::dcc
biocompat::schedule
