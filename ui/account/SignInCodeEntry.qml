import QtQuick
import Zarnik

// Section 8 of the account page: the help line, the six-digit field and, while the core checks
// a code, "Checking code…". A full field hands the code to the core; the core empties it.
Column {
    id: entry
    objectName: "SignInCodeEntry"

    required property MainWindow win
    readonly property bool checking: win.browserSignInActive

    spacing: 10

    // A refused code leaves the entry open for the next one: the keyboard goes back to the field
    // once the check's end has been rendered, since an overlay shown meanwhile takes the focus.
    onCheckingChanged: if (!checking) refocus.restart()
    Timer {
        id: refocus
        interval: 0
        onTriggered: field.input.forceActiveFocus()
    }

    function pair(dark, light) { return win.pair(dark, light) }
    function submit() {
        if (win.accountBusy || win.browserSignInActive)
            return
        win.signInCodeEntered(win.signInCodeText)
    }

    Text {
        objectName: "codeHelp"
        width: entry.width
        text: WindowTexts.t("sign_in_code_help")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    SignInCodeField {
        id: field
        objectName: "codeField"
        width: entry.width
        height: 52
        code: entry.win.signInCodeText
        locked: entry.checking
        onCodeEdited: function (value) { entry.win.signInCodeText = value }
        onCompleted: entry.submit()
    }
    Text {
        objectName: "codeChecking"
        visible: entry.checking
        width: entry.width
        text: WindowTexts.t("sign_in_code_checking")
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
