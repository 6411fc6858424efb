import QtQuick
import Zarnik

// Six cells with one input laid over them, so that digit k lands in the middle of cell k.
Item {
    id: field

    property string code: ""
    property bool locked: false
    readonly property alias input: codeInput
    signal completed()
    // Raised with the new code before the field writes it: a page that binds code to a window
    // property writes that property here, its binding then carries the value and stays in place.
    signal codeEdited(string code)

    function writeCode(value) {
        codeEdited(value)
        if (code !== value)
            code = value
    }

    readonly property real cellWidth: (width - 50) / 6
    readonly property real pitch: cellWidth + 10
    readonly property real digitWidth: probe.implicitWidth
    readonly property int outlinedCell: codeInput.activeFocus
        ? Math.min(TextInputOps.cursorByteOffset(codeInput), 5) : -1

    implicitHeight: 52

    Repeater {
        model: 6
        Rectangle {
            id: cell
            required property int index
            x: index * field.pitch
            width: field.cellWidth
            height: field.height
            radius: 11
            border.width: 1
            color: ThemePalette.surface
            border.color: cell.index === field.outlinedCell ? ThemePalette.accent : ThemePalette.separator
            Accessible.ignored: true
        }
    }

    Item {
        width: 0
        height: 0
        clip: true
        Text {
            id: probe
            text: "0"
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 24
        }
    }

    ShortcutTextInput {
        id: codeInput
        x: (field.cellWidth - field.digitWidth) / 2
        width: Math.max(0, field.width - x)
        height: field.height
        font.family: "monospace"
        font.pixelSize: 24
        font.letterSpacing: field.pitch - field.digitWidth
        // Six digits with their spacing run one pitch past the input's right edge; scrolling to
        // keep the caret in view would shift every digit off its cell.
        autoScroll: false
        inputType: "number"
        verticalAlignment: TextInput.AlignVCenter
        readOnly: field.locked
        text: field.code
        accessibleLabel: WindowTexts.t("sign_in_code_label")
        focus: true

        onEdited: {
            var n = TextTools.graphemeCount(codeInput.text)
            if (n <= 6) {
                field.writeCode(codeInput.text)
                if (TextTools.graphemeCount(field.code) === 6)
                    field.completed()
            } else {
                field.putText(field.code)
            }
        }
        onAccepted: {
            if (!field.locked && TextTools.graphemeCount(field.code) === 6)
                field.completed()
        }
    }

    function putText(t) {
        codeInput.text = t
        codeInput.cursorPosition = codeInput.length
        codeInput.deselect()
    }

    onCodeChanged: {
        if (code !== codeInput.text) {
            putText(code)
            if (code === "")
                codeInput.forceActiveFocus()
        }
    }

    Component.onCompleted: codeInput.forceActiveFocus()
}
