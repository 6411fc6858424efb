pragma Singleton
import QtQuick

// The window's pages by their currentPage numbers (the navigation items carry the same ids).
QtObject {
    readonly property int home: 0
    readonly property int subscription: 1
    readonly property int support: 2
    readonly property int settings: 3
    readonly property int apps: 4
    readonly property int logs: 5
}
