pragma Singleton
import QtQuick

// Vector data of the window's own icons (24-unit view boxes unless noted).
QtObject {
    readonly property string lteSignal: "M2 20h.01M7 20v-4M12 20v-8M17 20V8M22 20V4"
    readonly property string noticeCheck: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M8 12l3 3 5-6"
    readonly property string noticeExclamation: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M12 7v6M12 17h.01"
    readonly property string noticeInfo: "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20M12 11v5M12 8h.01"
    // Signed-in check mark, 100-unit view box.
    readonly property string signedInCheck: "M20 53 43 75 82 28"

    function noticeIcon(kind) {
        return kind === 1 ? noticeCheck : (kind === 2 || kind === 3) ? noticeExclamation : noticeInfo
    }
}
