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
    // How much smaller than 380 px the page asks the card to be: the code gives up that much, so
    // that the code and its button show whole without scrolling.
    property real shrink: 0
    readonly property int pixels: qr.pixelWidth
    // Physical pixels per logical pixel of the window's screen.
    property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property real qrRoom: pixels > 0 ? Math.max(Math.min(width, 324) - shrink, 0) : 0
    // The largest size in the room with a whole number of physical pixels per module: scaled by
    // a fraction, nearest-neighbour sampling makes modules of unequal width. Where not even one
    // pixel per module fits, the code fills the room.
    readonly property int pixelsPerModule: pixels > 0 ? Math.floor(qrRoom * pixelRatio / pixels + 1e-9) : 0
    readonly property real qrSize: pixelsPerModule > 0 ? pixelsPerModule * pixels / pixelRatio : qrRoom
    readonly property real gap: qrSize > 0 ? 8 : 0
    readonly property real qrTop: (height - qrSize - gap - 48) / 2
    // The button lines up with the code's modules: the quiet zone is 4 modules on each side.
    // It is never narrower than its label needs (icon, gaps and 12 px margins), within the card.
    readonly property string label: WindowTexts.t(copied ? "device_subscription_copied" : "copy_subscription_link")
    readonly property real labelNeed: Math.ceil(labelMetrics.advanceWidth(label)) + 58
    readonly property real buttonWidth: Math.min(width, Math.max(labelNeed, qrSize > 0 ? qrSize * (1 - 8 / Math.max(pixels, 8))
                                                                            : Math.min(width, 324)))
    FontMetrics {
        id: labelMetrics
        font.pixelSize: 14
        font.weight: 600
    }

    height: 380 - shrink

    // Dark modules on a light tile in both themes: many scanners read no inverted code, and the
    // image's four transparent modules round the code become the light quiet zone they need.
    Rectangle {
        objectName: "qrTile"
        visible: qr.visible
        x: qr.x
        y: qr.y
        width: qr.width
        height: qr.height
        radius: 15
        border.width: 0
        color: "#FFFFFF"
    }
    MaskImage {
        id: qr
        objectName: "qrImage"
        visible: card.qrSize > 0
        x: (card.width - card.qrSize) / 2
        y: card.qrTop
        width: card.qrSize
        height: card.qrSize
        image: card.win.subscriptionQrImage
        color: "#000000"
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
        text: card.label
        onClicked: card.win.copySubscriptionLinkClicked()
    }
}
