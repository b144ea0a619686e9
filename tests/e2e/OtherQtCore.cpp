// Stands in for the QtCore of the other Qt major version, under its name (libQt5Core.so.5 in a
// Qt 6 build, libQt6Core.so.6 in a Qt 5 build), so that OtherQtDriver depends on it by name.
__attribute__((visibility("default"))) int OtherQtCoreVersion() {
    return 0;
}
