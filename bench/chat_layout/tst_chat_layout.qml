import QtQuick
import QtTest
import Zarnik

// The time one chat bubble takes to be made and laid out (best of five), for texts of the
// received bound and around it, as words and as one unbroken word.
TestCase {
    name: "ChatLayout"
    when: windowShown

    Item { id: host; width: 700; height: 600 }
    Component { id: bubble; SelectableText { maxWidth: 468 } }

    function text(units, piece) {
        var t = ""
        while (t.length < units)
            t += piece
        return t.substring(0, units)
    }
    function best(t) {
        var out = 1e9
        for (var k = 0; k < 5; ++k) {
            var start = Date.now()
            var b = createTemporaryObject(bubble, host, { text: t })
            var h = b.bubbleHeight
            out = Math.min(out, Date.now() - start)
        }
        return out
    }
    function test_figures() {
        for (var units of [2000, 4000, 8000, 16000]) {
            console.log("units=" + units + " words_ms=" + best(text(units, "word ")) +
                        " unbroken_ms=" + best(text(units, "x")))
        }
    }
}
