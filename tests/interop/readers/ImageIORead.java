// Java's ImageIO as a BMP reader: java ImageIORead.java FILE...
import java.awt.image.BufferedImage;
import java.awt.image.IndexColorModel;
import java.io.File;
import java.io.FileOutputStream;
import java.nio.charset.StandardCharsets;
import javax.imageio.ImageIO;

public class ImageIORead {
    public static void main(String[] args) throws Exception {
        for (String path : args) {
            try {
                BufferedImage im = ImageIO.read(new File(path));
                if (im == null)
                    throw new Exception("no reader took it");
                int w = im.getWidth(), h = im.getHeight();
                // the alpha too, for a file that asks for it and an image that has it
                boolean alpha = path.endsWith(".a.bmp") && im.getColorModel().hasAlpha();
                int k = alpha ? 4 : 3;
                byte[] rgb = new byte[w * h * k];
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        int p = im.getRGB(x, y), i = k * (y * w + x);
                        rgb[i] = (byte) (p >> 16);
                        rgb[i + 1] = (byte) (p >> 8);
                        rgb[i + 2] = (byte) p;
                        if (alpha)
                            rgb[i + 3] = (byte) (p >>> 24);
                    }
                try (FileOutputStream f = new FileOutputStream(path + ".imageio.rgb")) {
                    f.write((w + " " + h + (alpha ? " 4" : "") + "\n")
                                .getBytes(StandardCharsets.US_ASCII));
                    f.write(rgb);
                }
                if (im.getColorModel() instanceof IndexColorModel) {
                    IndexColorModel cm = (IndexColorModel) im.getColorModel();
                    byte[] pal = new byte[3 * cm.getMapSize()];
                    for (int i = 0; i < cm.getMapSize(); ++i) {
                        pal[3 * i] = (byte) cm.getRed(i);
                        pal[3 * i + 1] = (byte) cm.getGreen(i);
                        pal[3 * i + 2] = (byte) cm.getBlue(i);
                    }
                    try (FileOutputStream f = new FileOutputStream(path + ".imageio.pal")) {
                        f.write(pal);
                    }
                }
            } catch (Exception e) {
                try (FileOutputStream f = new FileOutputStream(path + ".imageio.err")) {
                    f.write(String.valueOf(e).getBytes(StandardCharsets.UTF_8));
                }
            }
        }
    }
}
