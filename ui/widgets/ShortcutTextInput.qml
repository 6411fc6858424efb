import QtQuick
import Zarnik

// Single-line input with Control shortcuts that work on Latin and Cyrillic layouts alike.
TextInput {
    id: input

    property string inputType: "text"      // "text" or "number" (ASCII digits only)
    property string accessibleLabel: ""
    // Raised after every change of the text by the user, shortcuts' paste included.
    signal edited()

    color: ThemePalette.text
    selectedTextColor: ThemePalette.selectionForeground
    selectionColor: ThemePalette.selectionBackground
    selectByMouse: true
    clip: true
    validator: inputType === "number" ? digits : null

    readonly property RegularExpressionValidator digits: RegularExpressionValidator {
        regularExpression: /[0-9]*/
    }

    // What a paste inserts: one line, and only digits for a number input.
    function pasteFilter(t) {
        t = TextInputOps.singleLine(t)
        if (inputType === "number")
            t = t.replace(/[^0-9]/g, "")
        return t
    }

    function pasteClipboard() {
        if (readOnly || !enabled)
            return
        var t = pasteFilter(TextTools.clipboardText())
        var hadSelection = selectionStart !== selectionEnd
        if (t === "" && !hadSelection)
            return
        // One edited() for the whole paste, whatever the input reports on the way.
        pasting = true
        TextInputOps.insert(input, t)
        pasting = false
        edited()
    }

    property bool pasting: false
    onTextEdited: if (!pasting) edited()

    Keys.onPressed: function(event) {
        if (KeyRules.isSelectAll(event)) {
            TextInputOps.selectAll(input)
            event.accepted = true
        } else if (KeyRules.isCopy(event)) {
            input.copy()
            event.accepted = true
        } else if (KeyRules.isPaste(event)) {
            input.pasteClipboard()
            event.accepted = true
        }
    }

    Accessible.role: Accessible.EditableText
    Accessible.name: accessibleLabel
    Accessible.editable: !readOnly
    Accessible.readOnly: readOnly
}
