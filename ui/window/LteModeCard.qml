import QtQuick
import Zarnik

// The Home card that switches "Russian LTE" mode; the switch shows what the core reports.
Rectangle {
    id: card
    objectName: "lteCard"
    required property MainWindow win
    readonly property color accent: ThemePalette.accent
    x: 0
    y: 60
    width: win.homeCardWidth
    height: 52
    radius: 17
    color: ThemePalette.accentTint

    WindowStrokeIcon {
        x: 19
        y: 13.5
        width: 25
        height: 25
        pathData: WindowIcons.lteSignal
        color: card.accent
        Accessible.role: Accessible.Graphic
    }
    Text {
        x: 58
        y: 5
        width: card.win.homeCardWidth - 125
        text: WindowTexts.t("lte_mode_short")
        textFormat: Text.PlainText
        font.pixelSize: 17
        font.weight: 650
        color: card.accent
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        x: 58
        y: 29
        width: card.win.homeCardWidth - 125
        text: WindowTexts.t("for_mobile_networks")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: card.accent
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    LteModeRow {
        id: lteSwitch
        objectName: "lteSwitch"
        x: card.win.homeCardWidth - 62
        y: 13
        checked: card.win.lteModeActive
        enabled: !card.win.routingBusy
        onToggled: card.win.lteModeToggled()
    }
}
