import QtQuick
import QtQuick.Layouts
import Zarnik

// Three tiles: the client's language, the toolkit's badge and the proxy engine.
Item {
    id: row
    objectName: "AboutCreditsRow"
    implicitWidth: 396
    implicitHeight: 100
    Layout.minimumWidth: 396
    Layout.preferredWidth: 396
    Layout.minimumHeight: 100
    Layout.maximumHeight: 100
    Layout.preferredHeight: 100

    Row {
        x: (row.width - 396) / 2
        spacing: 10
        MutedCaption {
            objectName: "languageTile"
            width: 124
            height: 100
            text: "C++"
            image: "qrc:/qt/qml/Zarnik/assets/about/cpp.svg"
        }
        AboutToolkitBadge {
            width: 128
            height: 100
        }
        MutedCaption {
            objectName: "engineTile"
            width: 124
            height: 100
            text: "C++ \u00B7 Zarnik engine"
            image: "qrc:/qt/qml/Zarnik/assets/about/engine.svg"
        }
    }
}
