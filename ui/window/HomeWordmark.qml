import QtQuick
import Zarnik

// The product wordmark at the top of the Home page.
Item {
    id: mark
    required property MainWindow win
    readonly property bool narrow: win.width - 170 < 460
    x: 0
    y: 7
    width: Math.min(win.pageColumnWidth - 65, 330)
    height: 40

    BrandWordmark {
        anchors.fill: parent
        compact: mark.narrow
    }
}
