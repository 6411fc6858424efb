import QtQuick

// A busy icon's turn: the target's angle grows by a full turn every 960 ms while `spinning`, on
// from where the last turn stopped; a stopped angle is brought back into 0..360.
NumberAnimation {
    id: spin
    property bool spinning: false

    duration: 960
    loops: Animation.Infinite

    function follow() {
        if (!spin.target)
            return
        if (spin.spinning && !spin.running) {
            var a = spin.target[spin.property] % 360
            spin.from = a
            spin.to = a + 360
            spin.start()
        } else if (!spin.spinning && spin.running) {
            spin.stop()
            spin.target[spin.property] = spin.target[spin.property] % 360
        }
    }
    onSpinningChanged: follow()
    onTargetChanged: follow()
    Component.onCompleted: follow()
}
