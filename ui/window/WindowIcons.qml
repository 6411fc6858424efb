pragma Singleton
import QtQuick

// Vector data of the window's own icons (24-unit view boxes unless noted).
QtObject {
    readonly property string home: "M3 10.5 12 3l9 7.5V20a1 1 0 0 1-1 1h-5v-6h-6v6H4a1 1 0 0 1-1-1z"
    readonly property string subscription: "M4 5h16a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2zM2 10h20"
    readonly property string apps: "M5 4h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2zM3 9h18M6.5 6.5h.01M9.5 6.5h.01"
    readonly property string support: "M4 14v-2a8 8 0 0 1 16 0v2M4 14a2 2 0 0 1 2-2h1v6H6a2 2 0 0 1-2-2zM20 14a2 2 0 0 0-2-2h-1v6h1a2 2 0 0 0 2-2zM17 18a4 4 0 0 1-4 3h-1"
    readonly property string settings: "M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1M15 4v4M9 10v4M17 16v4"
    readonly property string logs: "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20M12 6v6h5"
    readonly property string chevronRight: "M9 18 15 12 9 6"
    readonly property string arrowLeft: "M12 19 5 12 12 5M19 12H5"
    readonly property string cross: "M18 6 6 18M6 6l12 12"
    readonly property string power: "M12 2v9M18.36 6.64a9 9 0 1 1-12.73 0"
    readonly property string lteSignal: "M2 20h.01M7 20v-4M12 20v-8M17 20V8M22 20V4"
    readonly property string noticeCheck: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M8 12l3 3 5-6"
    readonly property string noticeExclamation: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 7v6M12 17h.01"
    readonly property string noticeInfo: "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20M12 11v5M12 8h.01"
    // Signed-in check mark, 100-unit view box.
    readonly property string signedInCheck: "M20 53 43 75 82 28"

    function navIcon(name) {
        return this[name] !== undefined ? this[name] : ""
    }
    function noticeIcon(kind) {
        return kind === 1 ? noticeCheck : (kind === 2 || kind === 3) ? noticeExclamation : noticeInfo
    }
}
