import QtQuick
import Zarnik

// The green check mark of a toolbar button's done state.
Item {
    id: mark

    required property MainWindow win

    width: 22
    height: 22
    Accessible.ignored: true

    VectorArt {
        anchors.fill: parent
        layers: [ { path: "M4 12 L9 17 L20 6", stroke: ThemePalette.successText, width: 2.4 } ]
    }
}
