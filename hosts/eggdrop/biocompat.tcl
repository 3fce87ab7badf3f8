# biocompat for Eggdrop: answers !cp DATE DATE in the channels with the
# biocompat flag (.chanset #channel +biocompat; off by default) and in
# private messages, as the biocompat IRC bot does.
#
# In the bot's configuration, after the channels:
#   set biocompat(library) "/path/to/libbiocompat.so"   ;# optional
#   source /usr/share/eggdrop/scripts/biocompat.tcl
#
# The plug-in releases a reading's lines more than 2 s apart while it is
# called every 50 ms; Eggdrop runs Tcl's event loop often enough for that
# (after 50). Each line goes out with putserv, through Eggdrop's server
# queue and its msg-rate; as that queue sends once a second, each line of a
# reading is queued only once the one before has been sent and 2 s have
# passed, so the lines come out 2 to 3 s apart.

namespace eval biocompat {
    variable here [file dirname [file normalize [info script]]]
    variable held {}        ;# lines not yet queued
    variable in_queue ""    ;# a reading's line queued and not yet sent
    variable queued_at 0
    variable last_sent 0
    variable ticking 0
}

if {![info exists biocompat(library)]} { set biocompat(library) "" }
if {![info exists biocompat(extension)]} {
    # Installed in share/eggdrop/scripts/, the extension in lib/tcltk/biocompat/.
    set biocompat(extension) [file join $biocompat::here .. .. .. lib tcltk biocompat biocompat_tcl.so]
}
load $biocompat(extension)
putlog "biocompat: plug-in [biocompat::open $biocompat(library)]"

setudef flag biocompat

proc biocompat::pub {nick uhost hand chan text} {
    if {[channel get $chan biocompat]} { biocompat::answer $chan $nick $uhost $text }
}

proc biocompat::msg {nick uhost hand text} {
    biocompat::answer $::botnick $nick $uhost $text
}

proc biocompat::answer {destination nick uhost text} {
    biocompat::hold [biocompat::message $destination $nick $uhost $text]
    biocompat::queue_held
    biocompat::start_ticking
}

proc biocompat::hold {line} {
    variable held
    if {$line ne ""} { lappend held $line }
}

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
        if {$paced && ($in_queue ne "" || $now < $last_sent + 2050)} { return }
        if {$paced} {
            set in_queue $line
            set queued_at $now
        }
        putserv $line
        set held [lrange $held 1 end]
    }
}

proc biocompat::sent {queue text status} {
    variable in_queue
    variable last_sent
    if {$in_queue ne "" && [string trimright $text "\r\n"] eq $in_queue} {
        set in_queue ""
        set last_sent [clock milliseconds]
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

proc biocompat::start_ticking {} {
    variable ticking
    if {!$ticking} {
        set ticking 1
        after 50 biocompat::on_tick
    }
}

proc biocompat::on_tick {} {
    variable ticking
    variable held
    variable in_queue
    biocompat::hold [biocompat::tick]
    biocompat::queue_held
    if {[biocompat::wants_ticks] || [llength $held] > 0 || $in_queue ne ""} {
        after 50 biocompat::on_tick
    } else {
        set ticking 0
    }
}

bind pubm - * biocompat::pub
bind msgm - * biocompat::msg
bind out - "server sent" biocompat::sent
bind evnt - disconnect-server biocompat::lost
