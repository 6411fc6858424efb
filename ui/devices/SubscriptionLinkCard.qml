import QtQuick
import Zarnik

// The subscription link as a QR code for another device's VPN client, and "Copy link".
Item {
    id: card
    objectName: "SubscriptionLinkCard"

    required property MainWindow win
    property var host
    readonly property bool copied: win.subscriptionLinkCopied
    property real copiedProgress: copied ? 1 : 0
    Behavior on copiedProgress {
        NumberAnimation { duration: 180; easing.type: Easing.Bezier; easing.bezierCurve: [0.23, 1, 0.32, 1, 1, 1] }
    }
    readonly property int pixels: qr.pixelWidth
    readonly property real qrSize: pixels > 0 ? Math.min(width, 324) : 0
    readonly property real gap: qrSize > 0 ? 8 : 0
    readonly property real qrTop: (380 - qrSize - gap - 48) / 2
    // The button lines up with the code's modules: the quiet zone is 4 modules on each side.
    readonly property real buttonWidth: qrSize > 0 ? qrSize * (1 - 8 / Math.max(pixels, 8)) : Math.min(width, 324)

    height: 380

    MaskImage {
        id: qr
        objectName: "qrImage"
        visible: card.qrSize > 0
        x: (card.width - card.qrSize) / 2
        y: card.qrTop
        width: card.qrSize
        height: card.qrSize
        image: card.win.subscriptionQrImage
        color: ThemePalette.text
        Accessible.role: Accessible.Graphic
    }
    PageActionButton {
        objectName: "copyLinkButton"
        x: (card.width - card.buttonWidth) / 2
        y: card.qrTop + card.qrSize + card.gap
        width: card.buttonWidth
        buttonStyle: "neutral"
        iconPath: SubscriptionIcons.copy
        centeredGroup: true
        checkMark: true
        success: card.copiedProgress
        text: WindowTexts.t(card.copied ? "device_subscription_copied" : "copy_subscription_link")
        onClicked: card.win.copySubscriptionLinkClicked()
    }
}
