import QtQuick

// A feedback flag that falls by itself: `duration` ms after `up` rose (and while nothing holds
// it) it raises fell(), where the owner clears the flag. Raising it again while it is up does
// not extend it; a flag that falls and rises again gets a full period. A waiting timer draws
// no frames.
Timer {
    property bool up: false
    property bool held: false
    property int duration: 2000
    signal fell()

    interval: duration
    repeat: true
    running: up && !held
    onTriggered: fell()
}
