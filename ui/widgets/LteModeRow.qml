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
    property real startTime: 0
    property bool animating: false
    property int tickInterval: 16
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
        animating = false
        created = true
    }

    // Millisecond animation clock shared with the window's frame animations.
    function now() { return AnimationClock.now() }

    onCheckedChanged: {
        if (!created)
            return
        target = checked ? 1 : 0
        startPosition = position
        startTime = now()
        animating = Math.abs(startPosition - target) >= 1e-6
    }

    function tick() {
        var p = Math.min((now() - startTime) / 180, 1)
        var q = 1 - p
        position = target + (startPosition - target) * q * q * q
        animating = p < 1
    }

    function activate() {
        if (enabled)
            toggled()
    }

    Timer {
        id: timer
        objectName: "switchTimer"
        interval: sw.tickInterval
        repeat: true
        running: sw.animating
        onTriggered: sw.tick()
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
