import QtQuick
import Zarnik

// Section 3 (other platform only): Buy and Import subscription for an account without one.
Item {
    id: row
    objectName: "offerActions"

    required property var page
    readonly property MainWindow win: page.win
    readonly property real cellWidth: (width - 12) / 2

    height: 48

    PageActionButton {
        objectName: "buyButton"
        width: row.cellWidth
        buttonStyle: "filled"
        iconPath: SubscriptionIcons.card
        iconStroke: 1.8
        centeredGroup: true
        text: WindowTexts.t("buy_subscription")
        buttonEnabled: !row.win.accountBusy
        onClicked: row.win.manageSubscriptionClicked(false)
    }
    PageActionButton {
        objectName: "importButton"
        x: row.cellWidth + 12
        width: row.cellWidth
        buttonStyle: "neutral"
        iconPath: SubscriptionIcons.link
        centeredGroup: true
        text: WindowTexts.t("import_subscription")
        onClicked: {
            row.win.importSubscriptionShown = true
            row.win.importOpen = true
        }
    }
}
