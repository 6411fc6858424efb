import QtQuick
import QtTest
import Zarnik

// Every shared widget can be created alone with its defaults.
TestCase {
    id: tc
    name: "WidgetCatalogue"
    width: 400
    height: 400
    visible: true
    when: windowShown

    function test_creates_data() {
        return ["ShortcutTextInput", "TextField", "PressableButton", "DeviceRow", "ChatComposer",
                "SelectableText", "ChatLoadingIndicator", "FlagIcon", "ReplyBadge", "BrandWordmark",
                "SignInCodeField", "LteModeRow", "SettingsRow", "SeparatorLine", "HighlightBox",
                "MutedCaption", "BillingValueRow", "BillingText", "PressableRow", "LanguageSelector",
                "UpdateBanner", "StrokeIcon"].map(function(n) { return { tag: n, name: n } })
    }

    function test_creates(data) {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/widgets/" + data.name + ".qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = createTemporaryObject(c, tc, { width: 300, height: 60 })
        verify(o !== null)
    }
}
