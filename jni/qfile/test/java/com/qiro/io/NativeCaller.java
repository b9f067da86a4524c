package com.qiro.io;

/** Other native code of the file manager, calling libqfile's exported C functions. */
final class NativeCaller {
    static {
        System.loadLibrary("qfile_native_caller");
    }

    private NativeCaller() {}

    /** The sign of qiro_file_strcmp of the names' bytes (also runs the name comparator and hanZiCompare). */
    static native int compare(byte[] a, byte[] b);

    /** qiro_file_scandir of the directory (ending in "/") by name or time: the count, or -1. */
    static native int scandir(byte[] dir, int order);
}
