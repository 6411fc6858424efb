import QtQuick
import Zarnik

// Section 11 (other platform only): the device count; opens the devices page.
PageActionButton {
    id: card
    objectName: "devicesCard"

    required property var page
    readonly property MainWindow win: page.win
    readonly property string countText: win.devicesCountText

    cardHeight: 52
    cornerRadius: 17
    iconY: 15
    buttonStyle: "neutral"
    iconPath: SubscriptionIcons.monitor
    text: countText !== "" ? countText : WindowTexts.t("devices")
    buttonEnabled: win.signedIn
    onClicked: {
        win.devicesOpen = true
        win.focusKeyHandler()
    }

    WindowStrokeIcon {
        objectName: "chevron"
        x: card.width - 32
        y: 17
        width: 18
        height: 18
        pathData: SubscriptionIcons.chevronRight
        color: ThemePalette.text
        Accessible.role: Accessible.Graphic
    }
}
