# biocompat for Eggdrop: answers !cp DATE DATE in the channels with the
# biocompat flag (.chanset #channel +biocompat; off by default) and in
# private messages, as the biocompat IRC bot does. ".biocompat" on the party
# line lists the channels.
#
# In the bot's configuration, after the channels:
#   set biocompat(library) "/path/to/libbiocompat.so"   ;# optional
#   source /usr/share/eggdrop/scripts/biocompat.tcl
#
# The plug-in is called right after each message, so that a reading's first
# line goes out at once, then when its next line is due (biocompat::next_idle)
# and not otherwise. Each line goes out with putserv, through Eggdrop's
# server queue and its msg-rate; as that queue sends once a second, each line
# of a reading is queued only once the one before has been sent and 2 s have
# passed. A rehash (which sources this script again) ends a reading going
# out.

namespace eval biocompat {
    # The script itself, through any symbolic links to it.
    variable script [info script]
    while {[file type $script] eq "link"} {
        set script [file join [file dirname $script] [file readlink $script]]
    }
    variable here [file dirname [file normalize $script]]
    # Kept over a rehash: a line still in Eggdrop's queue keeps the pacing.
    foreach {name value} {held {} in_queue "" queued_at 0 last_sent 0 timer ""} {
        variable $name
        if {![info exists $name]} { set $name $value }
    }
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

proc biocompat::pub {nick uhost hand chan text} {
    if {[channel get $chan biocompat]} { biocompat::answer $chan $nick $uhost $text }
}

proc biocompat::msg {nick uhost hand text} {
    biocompat::answer $::botnick $nick $uhost $text
}

proc biocompat::answer {destination nick uhost text} {
    variable held
    foreach line [biocompat::message $destination $nick $uhost $text] { lappend held $line }
    biocompat::queue_held
}

# Hands over what may go, then sets the timer for what is due next.
proc biocompat::queue_held {} {
    variable held
    variable in_queue
    variable queued_at
    variable last_sent
    set now [clock milliseconds]
    # Should a queued line never be sent, stop waiting for it at last.
    if {$in_queue ne "" && $now - $queued_at > 60000} { set in_queue "" }
    while {[llength $held] > 0} {
        set line [lindex $held 0]
        set paced [string match "PRIVMSG *" $line]
        if {$paced && ($in_queue ne "" || $now < $last_sent + 2050)} { break }
        if {$paced} {
            set in_queue $line
            set queued_at $now
        }
        putserv $line
        set held [lrange $held 1 end]
    }
    biocompat::schedule $now
}

proc biocompat::schedule {now} {
    variable held
    variable in_queue
    variable queued_at
    variable last_sent
    variable timer
    if {$timer ne ""} { after cancel $timer }
    set timer ""
    set due {}
    set idle [biocompat::next_idle]
    if {$idle >= 0} { lappend due $idle }
    if {$in_queue ne ""} {
        lappend due [expr {$queued_at + 60001 - $now}]
    } elseif {[llength $held] > 0} {
        lappend due [expr {$last_sent + 2050 - $now}]
    }
    if {[llength $due] > 0} {
        set timer [after [expr {max(1, [tcl::mathfunc::min {*}$due])}] biocompat::on_timer]
    }
}

proc biocompat::on_timer {} {
    variable timer
    variable held
    set timer ""
    if {[biocompat::next_idle] == 0} {
        foreach line [biocompat::idle] { lappend held $line }
    }
    biocompat::queue_held
}

proc biocompat::sent {queue text status} {
    variable in_queue
    variable last_sent
    if {$in_queue ne "" && [string trimright $text "\r\n"] eq $in_queue} {
        set in_queue ""
        set last_sent [clock milliseconds]
        biocompat::queue_held
    }
    return 0
}

# Eggdrop empties its queues when the server is lost.
proc biocompat::lost {type} {
    variable in_queue
    variable held
    set in_queue ""
    set held {}
}

# Before a rehash: the reading going out ends here.
proc biocompat::prerehash {type} {
    variable held
    variable timer
    if {$timer ne ""} { after cancel $timer }
    set timer ""
    set held {}
    biocompat::stop
    biocompat::schedule [clock milliseconds]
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

bind pubm - * biocompat::pub
bind msgm - * biocompat::msg
bind out - "server sent" biocompat::sent
bind evnt - disconnect-server biocompat::lost
bind evnt - prerehash biocompat::prerehash
bind dcc - biocompat biocompat::dcc
