import QtQuick
import Zarnik

// The in-window notice banner of the other platform.
Item {
    id: noticeBanner
    required property MainWindow win
    readonly property real textHeight: noticeBannerMeasure.implicitHeight
    objectName: "noticeBanner"
    x: win.pageColumnLeft
    y: 79
    width: win.pageColumnWidth - 24
    readonly property real nh: Math.max(win.noticeBannerTextHeight + 20, 42)
    height: nh
    opacity: win.noticeBannerLevel
    visible: win.noticeBannerLevel > 0
    Rectangle {
        y: -5 * (1 - noticeBanner.win.noticeBannerLevel)
        width: parent.width
        height: parent.nh
        radius: 10
        color: noticeBanner.win.withAlpha(noticeBanner.win.noticeAccent, 0.14)
        WindowStrokeIcon {
            x: 12
            y: (parent.height - 19) / 2
            width: 19
            height: 19
            pathData: WindowIcons.noticeIcon(noticeBanner.win.noticeKind)
            color: noticeBanner.win.noticeAccent
        }
        Text {
            id: noticeBannerMeasure
            x: 41
            y: (parent.height - height) / 2
            width: Math.max(noticeBanner.win.pageColumnWidth - 24 - 81, 0)
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            font.weight: 600
            color: noticeBanner.win.noticeAccent
            text: noticeBanner.win.displayedNoticeText
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            x: noticeBanner.win.pageColumnWidth - 24 - 34
            y: (parent.height - 28) / 2
            width: 28
            height: 28
            radius: 7
            color: "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: noticeBanner.win.closeText
            Accessible.onPressAction: noticeBanner.win.stateFlagAction()
            StrokeIcon {
                x: 6; y: 6; width: 16; height: 16
                name: "x"
                color: noticeBanner.win.noticeAccent
            }
            MouseArea {
                anchors.fill: parent
                enabled: noticeBanner.win.noticeBannerShown
                onClicked: noticeBanner.win.stateFlagAction()
            }
        }
    }
}
