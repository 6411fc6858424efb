import QtQuick
import Zarnik

// One journal entry: read-only, selectable, word-wrapped text coloured by its level.
TextEdit {
    id: row

    required property MainWindow win
    property string level: ""

    function pair(dark, light) { return win.pair(dark, light) }

    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: true
    activeFocusOnPress: true
    wrapMode: TextEdit.Wrap
    font.pixelSize: 13
    height: implicitHeight
    selectedTextColor: "#FFFFFF"
    selectionColor: "#3049E8"
    color: level === "error" ? ThemePalette.danger
         : (level === "debug" || level === "trace") ? ThemePalette.muted
         : ThemePalette.text

    Keys.onPressed: function (event) {
        if (KeyRules.isSelectAll(event)) {
            event.accepted = true
            TextInputOps.selectAll(row)
        } else if (KeyRules.isCopy(event)) {
            event.accepted = true
            row.copy()
        } else {
            event.accepted = false
        }
    }

    Accessible.role: Accessible.EditableText
    Accessible.name: WindowTexts.t("log_entry")
    Accessible.description: text
    Accessible.readOnly: true
}
