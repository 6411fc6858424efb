import QtQuick

// The window's own timers: short flashes, copied marks, the page refresh of the logs and the
// eased transitions of theme, home fade, update banner and signed-in notice.
Item {
    id: windowTimers
    required property var win

    Timer {
        objectName: "updateRevealTimer"
        interval: 16; repeat: true
        running: windowTimers.win.updateRevealProgress < 1
        onTriggered: {
            windowTimers.win.updateRevealProgress = Math.min(windowTimers.win.updateRevealProgress + 0.08, 1)
            win.updateReveal = win.updateRevealStart
                    + win.ease(win.updateRevealProgress) * ((win.updateAvailable ? 1 : 0) - win.updateRevealStart)
        }
    }
    Timer {
        objectName: "subscriptionFlashTimer"
        interval: 2000; repeat: true
        running: windowTimers.win.subscriptionStateFlash
        onTriggered: windowTimers.win.subscriptionStateFlash = false
    }
    Timer {
        objectName: "platformTimer"
        interval: 16; repeat: true
        running: windowTimers.win.windowsPlatform && win.platformTimerFlag
        onTriggered: windowTimers.win.platformTimerTick()
    }
    Timer {
        objectName: "logsTimer"
        interval: 250; repeat: true
        running: windowTimers.win.currentPage === WindowPages.logs && win.logsPageEnabled
        onTriggered: windowTimers.win.logsCategorySelected()
    }
    Timer {
        objectName: "pingClickTimer"
        interval: 250; repeat: true
        running: windowTimers.win.pingClickFlash
        onTriggered: windowTimers.win.pingClickFlash = false
    }
    Timer {
        objectName: "locationSelectedTimer"
        interval: 2000; repeat: true
        running: windowTimers.win.locationSelectedFlash && !win.locationFlashHold
        onTriggered: windowTimers.win.locationSelectedFlash = false
    }
    Timer {
        objectName: "locationsStateTimer"
        interval: 2000; repeat: true
        running: windowTimers.win.locationsStateFlash
        onTriggered: windowTimers.win.locationsStateFlash = false
    }
    Timer {
        objectName: "deviceCodeCopiedTimer"
        interval: 2000; repeat: true
        running: windowTimers.win.deviceCodeCopied
        onTriggered: windowTimers.win.deviceCodeCopied = false
    }
    Timer {
        objectName: "linkCopiedTimer"
        interval: 2000; repeat: true
        running: windowTimers.win.subscriptionLinkCopied
        onTriggered: windowTimers.win.subscriptionLinkCopied = false
    }
    Timer {
        objectName: "signedInTimer"
        interval: 16; repeat: true
        running: windowTimers.win.signedIn && win.signedInNoticeProgress < 800
        onTriggered: {
            if (windowTimers.win.signedIn && win.signedInNoticeProgress < 800)
                win.signedInNoticeProgress = Math.min(win.signedInNoticeProgress + 16, 800)
        }
    }
    Timer {
        objectName: "transitionTimer"
        interval: 16; repeat: true
        running: windowTimers.win.themeTransitionProgress < 1 || win.themeChoiceTransitionProgress < 1
                 || win.homeFadeProgress < 1
        onTriggered: {
            if (windowTimers.win.themeTransitionProgress < 1) {
                win.themeTransitionProgress = Math.min(win.themeTransitionProgress + 1 / 15, 1)
                var target = win.themeDark ? 1 : 0
                win.darkFactor = win.themeTransitionStart
                        + win.ease(win.themeTransitionProgress) * (target - win.themeTransitionStart)
            }
            if (win.themeChoiceTransitionProgress < 1) {
                win.themeChoiceTransitionProgress = Math.min(win.themeChoiceTransitionProgress + 0.08, 1)
                win.themeChoicePosition = win.themeChoiceTransitionStart
                        + win.ease(win.themeChoiceTransitionProgress) * (win.themeChoice - win.themeChoiceTransitionStart)
            }
            if (win.homeFadeProgress < 1) {
                win.homeFadeProgress = Math.min(win.homeFadeProgress + 0.08, 1)
                var fadeTarget = win.homeFadeFlag ? 1 : 0
                win.homeFadeLevel = win.homeFadeStart
                        + win.ease(win.homeFadeProgress) * (fadeTarget - win.homeFadeStart)
            }
        }
    }
    Timer {
        objectName: "blobPhaseTimer"
        interval: 16; repeat: true
        running: windowTimers.win.blobLevel > 0 && win.blobLevel < 1
        onTriggered: windowTimers.win.blobPhase = windowTimers.win.blobPhase + 0.08
    }
}
