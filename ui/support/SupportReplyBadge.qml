import QtQuick
import Zarnik

// The "New reply" pill after the help centre's title (builds with windowsPlatform only).
Rectangle {
    id: badge
    objectName: "supportReplyBadge"
    readonly property color amber: ThemePalette.warning
    readonly property string label: WindowTexts.t("support_has_reply")

    width: measure.implicitWidth + 18
    height: 24
    implicitWidth: width
    implicitHeight: 24
    radius: 12
    border.width: 1
    border.color: amber
    color: ThemePalette.withOpacity(amber, 0.09)

    Text {
        id: measure
        visible: false
        text: badge.label
        font.pixelSize: 12
        font.weight: 600
    }
    Text {
        x: 9
        y: 0
        width: badge.width - 18
        height: 24
        text: badge.label
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: 600
        color: badge.amber
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
