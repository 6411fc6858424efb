import QtQuick
import Zarnik

// The product wordmark at the top of the Home page.
Item {
    id: mark
    property var win
    readonly property bool narrow: win.width - 170 < 460
    x: 0
    y: 7
    width: Math.min(win.pageColumnWidth - 65, 330)
    height: 40

    Text {
        anchors.fill: parent
        verticalAlignment: Text.AlignVCenter
        text: WindowTexts.t("brand_wordmark")
        textFormat: Text.PlainText
        font.pixelSize: mark.narrow ? 23 : 30
        font.weight: 800
        color: win.pair("#F4F4EE", "#20221F")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
