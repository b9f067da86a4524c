package com.qiro.io;

import java.nio.charset.StandardCharsets;
import java.text.Collator;
import java.util.Locale;

/**
 * The file manager's side of libqfile, as far as the library sees it: the
 * three native methods and the comparison of Chinese names that the native
 * name order calls back.
 */
public class QiroFile {
    static {
        System.loadLibrary("qfile");
    }

    public static final int ORDER_NAME = 0;
    public static final int ORDER_TYPE = 1;
    public static final int ORDER_REVERSE_TIME = 2;
    public static final int ORDER_TIME = 3;
    public static final int ORDER_SIZE = 4;
    public static final int FAT_HIDDEN = 2;

    private final Collator collator = Collator.getInstance(Locale.CHINA);
    private int callbacks;
    private boolean failCallbacks;
    private boolean refuseCallbacks;

    public QiroFile() {
        native_init();
    }

    /** Lists a directory in one of the orders; null when it cannot be read. */
    public String[] list(String dir, int order) {
        return listOrderImpl(dir.getBytes(StandardCharsets.UTF_8), order);
    }

    public boolean hasAttribute(String path, int mask) {
        return checkAttributeImpl(path.getBytes(StandardCharsets.UTF_8), mask);
    }

    /** Called from the native name order for names that start with non-ASCII bytes. */
    public int QiroHanZiCompare(String a, String b) {
        callbacks++;
        if (failCallbacks) {
            throw new IllegalStateException("comparison refused");
        }
        if (refuseCallbacks) {
            return -2;  // cannot order the pair
        }
        return collator.compare(a, b);
    }

    public int callbacks() {
        return callbacks;
    }

    public void failCallbacks(boolean fail) {
        failCallbacks = fail;
    }

    public void refuseCallbacks(boolean refuse) {
        refuseCallbacks = refuse;
    }

    native void native_init();

    native String[] listOrderImpl(byte[] path, int order);

    native boolean checkAttributeImpl(byte[] path, int mask);
}
