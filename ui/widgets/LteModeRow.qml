import QtQuick
import Zarnik

// On/off switch, 44 x 26; the knob and track colour glide over 180 ms. The owner sets checked.
Item {
    id: sw

    property bool checked: false
    property string text: WindowTexts.t("lte_mode")
    property string description: ""
    property real position: 0
    property real startPosition: 0
    readonly property bool animating: glide.running
    signal toggled()

    width: 44
    height: 26
    implicitWidth: 44
    implicitHeight: 26

    property real target: 0
    property bool created: false

    // Shown at its state at once; only later changes animate.
    Component.onCompleted: {
        target = checked ? 1 : 0
        position = target
        created = true
    }

    onCheckedChanged: {
        if (!created)
            return
        target = checked ? 1 : 0
        startPosition = position
        if (Math.abs(startPosition - target) >= 1e-6) {
            glide.to = target
            glide.restart()
        }
    }

    function activate() {
        if (enabled)
            toggled()
    }

    NumberAnimation {
        id: glide
        objectName: "switchAnimation"
        target: sw
        property: "position"
        duration: 180
        easing.type: Easing.OutCubic
    }

    Rectangle {
        id: track
        objectName: "track"
        x: 0
        y: 3
        width: 44
        height: 20
        radius: 10
        color: ThemePalette.mix(ThemePalette.green, ThemePalette.grey, sw.position)

        Rectangle {
            id: knob
            objectName: "knob"
            x: 2 + 14 * sw.position
            y: 2
            width: 26
            height: 16
            radius: 8
            color: "#FFFFFF"
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: sw.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: sw.activate()
    }

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.description: description
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: activate()
    Accessible.onToggleAction: activate()
}
