import QtQuick
import Zarnik

// The window's own timers and timelines: short flashes, copied marks, the page refresh of the
// logs, the signed-in notice and the wave's phase. (The eased fades are Behaviors of the root.)
Item {
    id: windowTimers
    required property MainWindow win

    Flash {
        objectName: "subscriptionStateFlash"
        up: windowTimers.win.subscriptionStateFlash
        onFell: windowTimers.win.subscriptionStateFlash = false
    }
    Timer {
        objectName: "platformTimer"
        interval: 16; repeat: true
        running: windowTimers.win.windowsPlatform && windowTimers.win.platformTimerFlag
        onTriggered: windowTimers.win.platformTimerTick()
    }
    Timer {
        objectName: "logsTimer"
        interval: 250; repeat: true
        running: windowTimers.win.currentPage === WindowPages.logs && windowTimers.win.logsPageEnabled
        onTriggered: windowTimers.win.logsCategorySelected()
    }
    Flash {
        objectName: "pingClickFlash"
        up: windowTimers.win.pingClickFlash
        duration: 250
        onFell: windowTimers.win.pingClickFlash = false
    }
    Flash {
        objectName: "locationSelectedFlash"
        up: windowTimers.win.locationSelectedFlash
        held: windowTimers.win.locationFlashHold
        onFell: windowTimers.win.locationSelectedFlash = false
    }
    Flash {
        objectName: "locationsStateFlash"
        up: windowTimers.win.locationsStateFlash
        onFell: windowTimers.win.locationsStateFlash = false
    }
    Flash {
        objectName: "deviceCodeCopiedFlash"
        up: windowTimers.win.deviceCodeCopied
        onFell: windowTimers.win.deviceCodeCopied = false
    }
    Flash {
        objectName: "linkCopiedFlash"
        up: windowTimers.win.subscriptionLinkCopied
        onFell: windowTimers.win.subscriptionLinkCopied = false
    }
    // The signed-in notice's timeline: 0 to 800 ms from a sign-in event; signing out ends it.
    NumberAnimation {
        id: signedInNotice
        objectName: "signedInNotice"
        target: windowTimers.win
        property: "signedInNoticeProgress"
        from: 0
        to: 800
        duration: 800
    }
    // A new sign-in event starts it; signing out ends it.
    Connections {
        target: windowTimers.win
        function onStateIndexAChanged() {
            const w = windowTimers.win
            if (w.signedIn && w.stateIndexA !== w.lastSignedInIndex) {
                w.lastSignedInIndex = w.stateIndexA
                windowTimers.startSignedInNotice()
            }
        }
        function onSignedInChanged() {
            if (!windowTimers.win.signedIn)
                windowTimers.endSignedInNotice()
        }
    }
    function startSignedInNotice() {
        signedInNotice.restart()
    }
    function endSignedInNotice() {
        signedInNotice.stop()
        windowTimers.win.signedInNoticeProgress = 800
    }

    // The wave behind the connect button moves while the level is between its ends: its phase
    // grows by 5 per second; the wave reads only its sine, so a turn of 2 pi repeats.
    readonly property bool waveMoving: windowTimers.win.blobLevel > 0 && windowTimers.win.blobLevel < 1
    onWaveMovingChanged: followWave()
    Component.onCompleted: followWave()
    function followWave() {
        if (waveMoving && !wave.running) {
            wave.from = windowTimers.win.blobPhase % (2 * Math.PI)
            wave.to = wave.from + 2 * Math.PI
            wave.start()
        } else if (!waveMoving) {
            wave.stop()
        }
    }
    NumberAnimation {
        id: wave
        objectName: "waveAnimation"
        target: windowTimers.win
        property: "blobPhase"
        duration: 2 * Math.PI / 5 * 1000
        loops: Animation.Infinite
    }
}
