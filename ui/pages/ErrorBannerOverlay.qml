import QtQuick
import Zarnik

// Window overlay host for the status notice outside the secondary pages; a plain text until the
// overlay's own look lands.
Item {
    id: overlay
    objectName: "ErrorBannerOverlay"
    // the MainWindow root
    property var win
    anchors.fill: parent

    Text {
        objectName: "errorBannerText"
        x: win.pageColumnLeft + 170
        y: 79
        width: win.pageColumnWidth - 24
        wrapMode: Text.WordWrap
        text: win.noticeText
        textFormat: Text.PlainText
        color: win.noticeAccent
        font.pixelSize: 12
        font.weight: 600
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
