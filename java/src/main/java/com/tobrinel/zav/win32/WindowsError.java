package com.tobrinel.zav.win32;

/** Windows' own text for a Windows error code, in the user's language. */
final class WindowsError {
    private WindowsError() {
    }

    /**
     * Returns the text Windows gives for {@code code}, without a line end, or
     * {@code "Windows error <code>."} when Windows has none.
     *
     * @param code a Windows (Win32) error code
     * @return the text, never {@code null}
     */
    static String text(int code) {
        NativeLibrary.load();
        String text = _text(code);
        return text == null || text.isEmpty() ? "Windows error " + Integer.toUnsignedString(code) + "." : text;
    }

    private static native String _text(int code);
}
