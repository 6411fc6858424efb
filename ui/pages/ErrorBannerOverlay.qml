import QtQuick
import Zarnik

// The status notice as a banner near the bottom of the main pages. Informative only: no input,
// pointer events reach the page beneath, and every kind has the same colours.
Item {
    id: overlay
    objectName: "ErrorBannerOverlay"
    // the MainWindow root
    required property MainWindow win
    anchors.fill: parent

    readonly property bool besideSubPage: win.locationsOpen || win.devicesOpen
    readonly property real bannerWidth: besideSubPage ? Math.min(win.width - 72, 536) : win.pageColumnWidth

    Rectangle {
        id: banner
        objectName: "noticeBannerCard"
        width: overlay.bannerWidth
        height: 54
        x: overlay.besideSubPage ? (overlay.win.width - width) / 2 : 170 + overlay.win.pageColumnLeft
        y: overlay.win.height - 66
        radius: 15
        color: ThemePalette.accentTint

        Text {
            objectName: "errorBannerText"
            x: 14
            width: Math.max(banner.width - 28, 0)
            height: 54
            text: overlay.win.noticeText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ThemePalette.text
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            // Long notices stay inside the banner: three lines at most, then an ellipsis; a
            // token longer than a line breaks anywhere.
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: overlay.win.noticeText
        }
    }
}
