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

    Component {
        id: iconComponent
        StrokeIcon { width: 48; height: 48; color: "#FF0000" }
    }

    // Every icon draws on the software backend, in its colour.
    function test_icons_render() {
        var probe = createTemporaryObject(iconComponent, tc)
        var names = Object.keys(probe.icons)
        verify(names.length > 30)
        for (var n = 0; n < names.length; ++n) {
            probe.name = names[n]
            waitForRendering(probe)
            var img = grabImage(probe)
            var painted = 0
            for (var y = 0; y < 48; y += 2)
                for (var x = 0; x < 48; x += 2) {
                    var c = img.pixel(x, y)
                    if (c.r > 0.6 && c.g < 0.3 && c.b < 0.3)
                        ++painted
                }
            verify(painted > 3, names[n] + " painted " + painted)
        }
        probe.name = "no-such-icon"
        verify(!probe.known)
    }

    Component {
        id: flagComponent
        FlagIcon { width: 60; height: 40 }
    }

    // The flag's corners are cut round, its middle is the flag's own colour.
    function test_flag_renders_with_round_corners() {
        var f = createTemporaryObject(flagComponent, tc, { code: "de" })
        waitForRendering(f)
        var img = grabImage(f)
        var top = img.pixel(30, 1), middle = img.pixel(30, 20), corner = img.pixel(0, 0)
        verify(top.r < 0.1 && top.g < 0.1 && top.b < 0.1, "top " + top)
        verify(middle.r > 0.7 && middle.g < 0.1, "middle " + middle)
        verify(corner.r + corner.g + corner.b > 1.5, "corner " + corner)
    }
}
