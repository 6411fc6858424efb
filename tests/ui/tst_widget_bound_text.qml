import QtQuick
import QtTest
import Zarnik

// Pages bind the widgets' texts to window properties and write edits back; an edit by the
// user must not cut the page's binding, so later changes from the window still arrive.
TestCase {
    id: tc
    name: "BoundText"
    width: 400
    height: 300
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        Item {
            property string link: "start"
            property string message: "draft"
            property string code: ""
            property alias field: field
            property alias composer: composer
            property alias codeField: codeField
            TextField { id: field; width: 300; height: 50; text: parent.link; onEdited: function(t) { parent.link = t } }
            ChatComposer { id: composer; y: 60; width: 300; height: desiredHeight; text: parent.message; onTextChanged: parent.message = text }
            SignInCodeField { id: codeField; y: 200; width: 350; height: 52; code: parent.code; onCodeEdited: function(c) { parent.code = c } }
        }
    }

    function test_text_field_keeps_binding() {
        var page = createTemporaryObject(pageComponent, tc)
        page.field.input.forceActiveFocus()
        page.field.input.cursorPosition = 5
        keyClick(Qt.Key_X)
        TextTools.setClipboardText("!")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(page.link, "startx!")
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(page.link, "!")
        page.link = "from the window"
        compare(page.field.text, "from the window")
    }

    function test_composer_keeps_binding() {
        var page = createTemporaryObject(pageComponent, tc)
        page.composer.focusInput()
        page.composer.input.cursorPosition = page.composer.input.length
        keyClick(Qt.Key_S)
        compare(page.message, "drafts")
        page.message = "Please delete my account"
        compare(page.composer.text, "Please delete my account")
        compare(page.composer.input.text, "Please delete my account")
    }

    function test_code_field_follows_window_after_edits() {
        var page = createTemporaryObject(pageComponent, tc)
        page.codeField.input.forceActiveFocus()
        keyClick("1")
        keyClick("2")
        compare(page.code, "12")
        page.code = ""
        compare(page.codeField.input.text, "")
        verify(page.codeField.input.activeFocus)
    }
}
