package qiro.android.widget;

/** The page-flip widget's side of libpagecurl: its three native methods. */
public class QiroPageflipView {
    static {
        System.loadLibrary("pagecurl");
    }

    /** Scales src down into dst from dstOffset on; returns dst. */
    public native int[] resize(int dstOffset, int[] dst, int dstWidth, int dstHeight,
                               int[] src, int srcWidth, int srcHeight);

    /** Copies src into dst shifted by upperShift above the split and lowerShift below. */
    public native void updateRect(int splitRows, int width, int height, int unused, int[] dst, int[] src,
                                  int upperShift, int lowerShift, int unused2, boolean unused3);

    /** Draws one frame of the turning page; returns the lowest row of the curl. */
    public native int transform(int extent, int slope, int width, int height, int[] src, int[] dst,
                                int foldShift, int flatShift, int mode);
}
