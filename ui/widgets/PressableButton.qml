import QtQuick
import Zarnik

// The window's button: optional icon, one-line label, Space/Return activation, busy spinner.
Item {
    id: button

    property string label: ""
    property string icon: ""               // a StrokeIcon name; empty hides the icon
    property bool busy: false
    property string accessibleLabel: label
    property string style: "plain"         // primary, tinted, plain, danger, option
    property bool selected: false          // for the option style
    // Icon, 12 px gap and label centred as one group instead of the icon at 16 px.
    property bool centeredGroup: false
    // Weight of the green look of a completed action (0 none, 1 full).
    property real completion: 0
    // When set, colours the label and the icon instead of the style.
    property var contentColor: undefined
    // While clear the button takes no click, key or accessible action, without dimming.
    property bool guard: true
    property real spinnerAngle: 0
    readonly property bool hovered: touch.containsMouse
    readonly property bool pressed: touch.pressed
    signal clicked()

    implicitHeight: 48
    opacity: enabled ? 1.0 : 0.45
    activeFocusOnTab: false

    readonly property bool hasIcon: icon !== ""
    readonly property real iconX: {
        if (!hasIcon || label === "")
            return (width - 22) / 2
        return centeredGroup ? Math.max(12, (width - 34 - labelMeasure.implicitWidth) / 2) : 16
    }
    readonly property real labelX: hasIcon && label !== "" ? iconX + 34 : 12

    readonly property color styleBackground: {
        switch (style) {
        case "primary": return pressed ? "#2439BF" : "#3049E8"
        case "tinted": return ThemePalette.accentTint
        case "danger":
            return pressed ? ThemePalette.withOpacity(ThemePalette.danger, 0.16)
                           : hovered ? ThemePalette.withOpacity(ThemePalette.danger, 0.09) : "transparent"
        case "option":
            if (selected)
                return ThemePalette.accentTint
            return hovered ? ThemePalette.shade : ThemePalette.surface
        default: return hovered ? ThemePalette.shade : ThemePalette.surface
        }
    }
    readonly property color background: completion > 0
        ? ThemePalette.mix(ThemePalette.successSurface, styleBackground, completion) : styleBackground
    readonly property color foreground: {
        var c = contentColor !== undefined ? Qt.color(contentColor) : styleForeground
        return completion > 0 ? ThemePalette.mix(ThemePalette.successText, c, completion) : c
    }
    readonly property color styleForeground: {
        switch (style) {
        case "primary": return "#FFFFFF"
        case "tinted": return ThemePalette.accent
        case "danger": return ThemePalette.danger
        case "option": return selected ? ThemePalette.accent : ThemePalette.text
        default: return ThemePalette.text
        }
    }

    function activate() {
        if (enabled && guard)
            clicked()
    }

    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: labelMeasure
            objectName: "labelMeasure"
            text: button.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
        }
    }

    Rectangle {
        id: body
        objectName: "body"
        anchors.fill: parent
        radius: 15
        border.width: 0
        border.color: ThemePalette.accent
        color: button.background
        Accessible.role: Accessible.Button
        Accessible.name: button.accessibleLabel
        Accessible.focusable: true
        Accessible.onPressAction: button.activate()
    }

    StrokeIcon {
        objectName: "icon"
        id: iconPart
        visible: button.hasIcon
        name: button.icon
        x: button.iconX
        y: (button.height - 22) / 2
        width: 22
        height: 22
        color: button.foreground
        rotation: button.spinnerAngle
    }

    Text {
        objectName: "label"
        id: labelPart
        x: button.labelX
        width: Math.max(0, button.width - button.labelX - 12)
        height: button.height
        text: button.label
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: button.hasIcon && button.label !== "" ? Text.AlignLeft : Text.AlignHCenter
        color: button.foreground
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Keys.onPressed: function(event) {
        if (KeyRules.isActivation(event) && button.guard) {
            event.accepted = true
            button.activate()
        } else {
            event.accepted = false
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: button.enabled && button.guard
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            button.forceActiveFocus(Qt.MouseFocusReason)
            button.activate()
        }
    }

    SpinAnimation {
        objectName: "spinner"
        target: button
        property: "spinnerAngle"
        spinning: button.busy
    }
}
