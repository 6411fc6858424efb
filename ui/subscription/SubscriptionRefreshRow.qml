import QtQuick
import Zarnik

// Section 7: the refresh button with its running and done looks, and beside it the allowlist
// reset (Renew on the other platform).
Item {
    id: row
    objectName: "refreshRow"

    required property var page
    readonly property MainWindow win: page.win
    readonly property bool wp: win.windowsPlatform
    readonly property bool accountLoading: win.accountLoading
    readonly property bool refreshRunning: win.cachedProfilesUsable
    // The window's done flag (set when a refresh asked for here has completed on this page).
    readonly property bool refreshed: win.subscriptionStateFlash
    readonly property bool resetShown: wp || win.lteAvailableSettings
    readonly property real cellWidth: resetShown ? (width - 12) / 2 : width

    property real successFactor: refreshed ? 1 : 0
    Behavior on successFactor {
        enabled: !(row.win.reducedMotion === true)
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }

    height: 48

    Loader {
        objectName: "resetSlot"
        active: row.resetShown
        width: row.cellWidth
        sourceComponent: Component {
            PageActionButton {
                objectName: "resetButton"
                width: row.cellWidth
                buttonStyle: "neutral"
                iconPath: row.wp ? SubscriptionIcons.card : ""
                iconStroke: 1.8
                text: WindowTexts.t(row.wp ? "renew" : "reset_allowlist_limit")
                onClicked: row.win.manageSubscriptionClicked(!row.win.windowsPlatform)
            }
        }
    }

    PageActionButton {
        id: refreshButton
        objectName: "refreshButton"
        x: row.resetShown ? row.cellWidth + 12 : 0
        width: row.cellWidth
        buttonStyle: "neutral"
        iconPath: SubscriptionIcons.refresh
        text: WindowTexts.t("refresh")
        accessibleLabel: WindowTexts.t(row.refreshed ? "subscription_refreshed" : "refresh")
        buttonEnabled: !row.accountLoading
        busy: row.refreshRunning
        success: row.successFactor
        fullOpacity: buttonEnabled || row.refreshRunning || row.refreshed
        iconTurning: row.refreshRunning || row.refreshed
        checkMark: true
        onClicked: {
            row.win.subscriptionStateFlash = false
            row.win.retryAccountClicked()
        }
    }
}
