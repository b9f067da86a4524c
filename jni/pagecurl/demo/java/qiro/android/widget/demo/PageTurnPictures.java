package qiro.android.widget.demo;

import java.awt.Color;
import java.awt.GradientPaint;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import javax.imageio.ImageIO;
import qiro.android.widget.QiroPageflipView;

/**
 * Renders frames of a turning page through libpagecurl and writes them as
 * PNG files: frame-NN.png, one per frame, and strip.png with all of them
 * side by side.
 *
 * Usage: PageTurnPictures OUTPUT_DIR [FRAMES]
 */
public final class PageTurnPictures {
    private static final int WIDTH = 360;
    private static final int HEIGHT = 480;

    public static void main(String[] args) throws IOException {
        if (args.length < 1 || args.length > 2) {
            System.err.println("usage: PageTurnPictures OUTPUT_DIR [FRAMES]");
            System.exit(2);
        }
        File out = new File(args[0]);
        int frames = args.length == 2 ? Integer.parseInt(args[1]) : 6;
        if (frames < 1 || frames > 100) {
            System.err.println("FRAMES must be 1 to 100");
            System.exit(2);
        }
        if (!out.isDirectory() && !out.mkdirs()) {
            System.err.println("cannot make " + out);
            System.exit(1);
        }
        QiroPageflipView view = new QiroPageflipView();

        // The pages are drawn at twice the size and scaled down natively,
        // as the widget does with a page image.
        int[] pages = new int[2 * WIDTH * HEIGHT];
        int[] big = page(2 * WIDTH, 2 * HEIGHT, new Color(0xF4E9D0), new Color(0xB03A2E), "front");
        view.resize(0, pages, WIDTH, HEIGHT, big, 2 * WIDTH, 2 * HEIGHT);
        big = page(2 * WIDTH, 2 * HEIGHT, new Color(0xDCE8F2), new Color(0x1F5F8B), "next");
        view.resize(WIDTH * HEIGHT, pages, WIDTH, HEIGHT, big, 2 * WIDTH, 2 * HEIGHT);

        BufferedImage strip = new BufferedImage(frames * WIDTH, HEIGHT, BufferedImage.TYPE_INT_ARGB);
        for (int f = 0; f < frames; f++) {
            int extent = (int) (HEIGHT * (0.08 + 0.55 * f / Math.max(1, frames - 1)));
            int slope = extent / 2;
            int[] frame = new int[WIDTH * HEIGHT];
            System.arraycopy(pages, 0, frame, 0, frame.length);
            // Under the fold: the next page, found one page further on in the
            // source. The curl shows the turning page itself.
            int lowest = view.transform(extent, slope, WIDTH, HEIGHT, pages, frame, 0, WIDTH * HEIGHT, 2);
            BufferedImage image = new BufferedImage(WIDTH, HEIGHT, BufferedImage.TYPE_INT_ARGB);
            image.setRGB(0, 0, WIDTH, HEIGHT, frame, 0, WIDTH);
            File file = new File(out, String.format("frame-%02d.png", f));
            ImageIO.write(image, "png", file);
            strip.setRGB(f * WIDTH, 0, WIDTH, HEIGHT, frame, 0, WIDTH);
            System.out.println(file + ": fold size " + extent + ", curl reaches row " + lowest);
        }
        File file = new File(out, "strip.png");
        ImageIO.write(strip, "png", file);
        System.out.println(file + ": all " + frames + " frames");
    }

    /** A page image: paper, ruled lines, a frame, a coloured block and a title bar. */
    private static int[] page(int w, int h, Color paper, Color ink, String label) {
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_ARGB);
        Graphics2D g = image.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setPaint(new GradientPaint(0, 0, paper, w, h, paper.darker()));
        g.fillRect(0, 0, w, h);
        g.setColor(ink);
        g.fillRect(0, 0, w, h / 10);
        g.setColor(ink.darker());
        for (int y = h / 6; y < h - h / 12; y += h / 24) {
            g.fillRect(w / 12, y, w - w / 6 - (label.length() * y) % (w / 3), h / 120 + 1);
        }
        g.setColor(new Color(ink.getRed(), ink.getGreen(), ink.getBlue(), 140));
        g.fillOval(w / 2, h / 2, w / 3, w / 3);
        g.setColor(ink);
        g.drawRect(w / 24, h / 8, w - w / 12, h - h / 6);
        g.dispose();
        return image.getRGB(0, 0, w, h, null, 0, w);
    }
}
