import QtQuick

// The window's own timers: short flashes, copied marks, the page refresh of the logs and the
// eased transitions of theme, home fade, update banner and signed-in notice.
Item {
    property var win

    Timer {
        objectName: "updateRevealTimer"
        interval: 16; repeat: true
        running: win.updateRevealProgress < 1
        onTriggered: {
            win.updateRevealProgress = Math.min(win.updateRevealProgress + 0.08, 1)
            win.updateReveal = win.updateRevealStart
                    + win.ease(win.updateRevealProgress) * ((win.updateAvailable ? 1 : 0) - win.updateRevealStart)
        }
    }
    Timer {
        objectName: "subscriptionFlashTimer"
        interval: 2000; repeat: true
        running: win.subscriptionStateFlash
        onTriggered: win.subscriptionStateFlash = false
    }
    Timer {
        objectName: "platformTimer"
        interval: 16; repeat: true
        running: win.windowsPlatform && win.platformTimerFlag
        onTriggered: win.platformTimerTick()
    }
    Timer {
        objectName: "logsTimer"
        interval: 250; repeat: true
        running: win.currentPage === WindowPages.logs && win.logsPageEnabled
        onTriggered: win.logsCategorySelected()
    }
    Timer {
        objectName: "pingClickTimer"
        interval: 250; repeat: true
        running: win.pingClickFlash
        onTriggered: win.pingClickFlash = false
    }
    Timer {
        objectName: "locationSelectedTimer"
        interval: 2000; repeat: true
        running: win.locationSelectedFlash && !win.locationFlashHold
        onTriggered: win.locationSelectedFlash = false
    }
    Timer {
        objectName: "locationsStateTimer"
        interval: 2000; repeat: true
        running: win.locationsStateFlash
        onTriggered: win.locationsStateFlash = false
    }
    Timer {
        objectName: "deviceCodeCopiedTimer"
        interval: 2000; repeat: true
        running: win.deviceCodeCopied
        onTriggered: win.deviceCodeCopied = false
    }
    Timer {
        objectName: "linkCopiedTimer"
        interval: 2000; repeat: true
        running: win.subscriptionLinkCopied
        onTriggered: win.subscriptionLinkCopied = false
    }
    Timer {
        objectName: "signedInTimer"
        interval: 16; repeat: true
        running: win.signedIn && win.signedInNoticeProgress < 800
        onTriggered: {
            if (win.signedIn && win.signedInNoticeProgress < 800)
                win.signedInNoticeProgress = Math.min(win.signedInNoticeProgress + 16, 800)
        }
    }
    Timer {
        objectName: "transitionTimer"
        interval: 16; repeat: true
        running: win.themeTransitionProgress < 1 || win.themeChoiceTransitionProgress < 1
                 || win.homeFadeProgress < 1
        onTriggered: {
            if (win.themeTransitionProgress < 1) {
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
        running: win.blobLevel > 0 && win.blobLevel < 1
        onTriggered: win.blobPhase = win.blobPhase + 0.08
    }
}
