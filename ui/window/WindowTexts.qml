pragma Singleton
import QtQuick

// Compiled-in window texts: id -> [English, Russian]. The text language index picks the slot:
// 0 shows the ids themselves, 1 English, 2 Russian. A missing slot falls back to the id.
QtObject {
    id: texts

    // 0 ids, 1 "en", 2 "ru"
    property int languageIndex: 1
    readonly property var languageCodes: ["", "en", "ru"]
    readonly property var decimalSeparators: [".", ".", ","]
    readonly property string decimalSeparator: decimalSeparators[languageIndex] !== undefined
                                               ? decimalSeparators[languageIndex] : "."

    // Returns false (index unchanged) for a code that is not in the list.
    function select(code) {
        var i = languageCodes.indexOf(code)
        if (i < 0) {
            if (code === "en" || code === "")
                i = 0
            else
                return false
        }
        languageIndex = i
        return true
    }

    function format(pattern, args) {
        var out = ""
        var next = 0
        var i = 0
        while (i < pattern.length) {
            var c = pattern[i]
            if (c === "{" && pattern[i + 1] === "{") { out += "{"; i += 2; continue }
            if (c === "}" && pattern[i + 1] === "}") { out += "}"; i += 2; continue }
            if (c === "{") {
                var close = pattern.indexOf("}", i)
                if (close > i) {
                    var inner = pattern.substring(i + 1, close)
                    if (inner === "") {
                        out += (args && next < args.length) ? String(args[next]) : ""
                        next++
                        i = close + 1
                        continue
                    }
                    if (/^[0-9]+$/.test(inner)) {
                        var n = parseInt(inner, 10)
                        out += (args && n < args.length) ? String(args[n]) : ""
                        i = close + 1
                        continue
                    }
                }
            }
            out += c
            i++
        }
        return out
    }

    // The text of an entry in the current language; reading languageIndex makes every binding
    // that calls this follow a language switch.
    function t(id, args) {
        var idx = languageIndex
        var e = entries[id]
        var s
        if (e === undefined)
            s = id
        else if (idx === 1 || idx === 2)
            s = (e[idx - 1] !== undefined && e[idx - 1] !== null) ? e[idx - 1] : id
        else
            s = id
        if (s === undefined || s === null)
            return ""
        return format(s, args || [])
    }

    readonly property var entries: ({
        "connect_vpn": ["Connect VPN", "Подключить VPN"]
    })
}
