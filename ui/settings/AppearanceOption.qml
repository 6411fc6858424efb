import QtQuick
import Zarnik

// One icon-only segment of the appearance chooser; selecting it writes themeChoice at once and
// then tells the core.
Item {
    id: option

    required property MainWindow win
    property int choice: 0
    property string iconName: ""
    property string label: ""
    readonly property bool hovered: touch.containsMouse
    readonly property real position: win.themeChoicePosition
    readonly property real tintWeight: Math.max(1 - Math.abs(position - choice), 0)

    x: 4 + 46 * choice
    y: 4
    width: 44
    height: 40

    function pair(dark, light) { return win.pair(dark, light) }

    function select() {
        win.themeChoice = option.choice
        win.themeSelected(option.choice)
    }

    Rectangle {
        id: background
        objectName: "optionBackground"
        anchors.fill: parent
        radius: 11
        border.width: focusArea.activeFocus ? 1 : 0
        border.color: ThemePalette.accent
        color: option.hovered ? option.win.withAlpha(ThemePalette.text, 0.025) : "transparent"
        Behavior on color {
            ColorAnimation { duration: 120; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }
        Accessible.role: Accessible.RadioButton
        Accessible.checkable: true
        Accessible.checked: option.win.themeChoice === option.choice
        Accessible.name: option.label
        Accessible.description: String(option.choice)
        Accessible.onPressAction: option.select()
    }

    SettingsGlyph {
        objectName: "optionIcon"
        x: 11.5
        y: 9.5
        width: 21
        height: 21
        name: option.iconName
        color: option.win.mix(ThemePalette.accent, ThemePalette.muted, option.tintWeight)
        Accessible.role: Accessible.Graphic
        Accessible.name: ""
    }

    FocusScope {
        id: focusArea
        objectName: "focusArea"
        anchors.fill: parent
        activeFocusOnTab: true
        Keys.onPressed: function (event) {
            if (KeyRules.isActivation(event)) {
                event.accepted = true
                option.select()
            } else {
                event.accepted = false
            }
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: option.select()
    }
}
