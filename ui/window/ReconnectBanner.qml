import QtQuick
import Zarnik

// The other platform's hint that routing changes need a reconnect.
Item {
    id: reconnectBanner
    required property MainWindow win
    readonly property real textHeight: reconnectText.implicitHeight
    objectName: "reconnectBanner"
    visible: win.reconnectBannerShown
    x: win.pageColumnLeft
    y: 79 + win.noticeBannerLevel * (Math.max(win.noticeBannerTextHeight + 20, 42) + 12)
    width: win.pageColumnWidth - 24
    height: Math.max(reconnectText.implicitHeight + 12, 36)
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: ThemePalette.accentTint
        WindowStrokeIcon {
            x: 11
            y: (parent.height - 18) / 2
            width: 18
            height: 18
            pathData: WindowIcons.noticeInfo
            color: ThemePalette.accent
        }
        Text {
            id: reconnectText
            x: 38
            width: reconnectBanner.win.pageColumnWidth - 24 - 38 - 12
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            font.weight: 650
            color: ThemePalette.accent
            text: WindowTexts.t("reconnect_the_vpn_to_apply_your")
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
