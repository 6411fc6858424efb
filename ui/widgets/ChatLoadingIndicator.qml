import QtQuick
import Zarnik

// The spinning arc shown while something loads; text is only its accessible label.
Item {
    id: indicator

    property string text: WindowTexts.t("loading_chat")
    property bool running: true
    property real spinAngle: 0

    implicitWidth: 32
    implicitHeight: 32

    Item {
        objectName: "rotor"
        width: 32
        height: 32
        rotation: indicator.spinAngle
        transformOrigin: Item.Center

        StrokeIcon {
            objectName: "arc"
            anchors.fill: parent
            name: "arc"
            color: ThemePalette.accent
        }
        Accessible.role: Accessible.Graphic
        Accessible.name: indicator.text
    }

    SpinAnimation {
        objectName: "spinner"
        target: indicator
        property: "spinAngle"
        spinning: indicator.running
    }
}
