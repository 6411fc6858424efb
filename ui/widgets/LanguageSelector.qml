import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// The language row of the settings page; opens LanguagePopup directly below itself.
Item {
    id: selector

    // Rows of {code, name}: a ListModel, a model with count/get, or a JS array.
    property var languages: []
    property int currentIndex: 0
    readonly property bool popupOpen: popup !== null && popup.opened
    property int highlightedIndex: 0
    property LanguagePopup popup: null
    readonly property bool hovered: touch.containsMouse
    signal picked(string code)

    height: 48
    implicitHeight: 48
    activeFocusOnTab: true

    function languageCount() {
        if (!languages)
            return 0
        if (languages.count !== undefined)
            return languages.count
        if (languages.rowCount !== undefined)
            return languages.rowCount()
        return languages.length !== undefined ? languages.length : 0
    }
    function languageAt(i) {
        if (i < 0 || i >= languageCount())
            return null
        if (languages.get !== undefined)
            return languages.get(i)
        return languages[i]
    }
    function codeForIndex(i) {
        if (i === 0)
            return "system"
        var e = languageAt(i - 1)
        return e ? String(e.code) : ""
    }
    function displayName(i) {
        if (i === 0)
            return WindowTexts.t("language_system")
        var e = languageAt(i - 1)
        return e ? String(e.name) : ""
    }
    function flagCode(i) {
        if (i === 0)
            return "system"
        var e = languageAt(i - 1)
        if (!e)
            return ""
        return String(e.code) === "en" ? "us" : String(e.code)
    }
    // Tracks model changes for bindings that show a choice.
    readonly property int choiceCount: {
        languages
        return languageCount() + 1
    }

    function closePopup() {
        if (popup) {
            var p = popup
            popup = null
            p.close()
            p.destroy()
        }
    }

    function openPopup() {
        highlightedIndex = currentIndex
        var p = popupComponent.createObject(selector, { selector: selector })
        closePopup()
        popup = p
        p.open()
        p.focusKeys()
    }

    function togglePopup() {
        if (popupOpen)
            closePopup()
        else
            openPopup()
    }

    function choose(i) {
        var code = codeForIndex(i)
        closePopup()
        picked(code)
    }

    Component {
        id: popupComponent
        LanguagePopup {}
    }

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 15
        border.width: selector.activeFocus ? 1 : 0
        border.color: ThemePalette.accent
        color: selector.popupOpen ? ThemePalette.accentTint
                                  : selector.hovered ? ThemePalette.shade : ThemePalette.surface
    }

    FlagIcon {
        x: 16
        y: 16
        width: 24
        height: 16
        code: { selector.choiceCount; return selector.flagCode(selector.currentIndex) }
    }

    Text {
        x: 50
        width: Math.max(0, selector.width - 90)
        height: 48
        text: { selector.choiceCount; return selector.displayName(selector.currentIndex) }
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 600
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: ThemePalette.text
    }

    StrokeIcon {
        id: chevron
        objectName: "chevron"
        x: selector.width - 36
        y: 14
        width: 20
        height: 20
        name: "chevron-right"
        color: ThemePalette.muted
        rotation: selector.popupOpen ? 270 : 90
        Accessible.role: Accessible.Graphic
    }

    Keys.onPressed: function(event) {
        if (KeyRules.isActivation(event) || event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            event.accepted = true
            selector.openPopup()
        } else {
            event.accepted = false
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: selector.togglePopup()
    }

    Accessible.role: Accessible.ComboBox
    Accessible.name: WindowTexts.t("language")
    Accessible.description: displayName(currentIndex)
    Accessible.onPressAction: togglePopup()

    Component.onDestruction: closePopup()
}
