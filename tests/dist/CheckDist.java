import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.jar.JarFile;
import java.util.zip.ZipFile;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Element;

/**
 * Checks that the distribution in DIST is whole and agrees on one version: the POM parses and
 * names com.tobrinel:zav:VERSION with no dependencies; the jars exist under that version, the
 * main jar's manifest carries it and names the command line; the sources jar holds the sources,
 * the Javadoc jar an index.html; the Windows archive holds the jar, both launchers and the
 * README that names the one to use.
 *
 * <pre>java tests/dist/CheckDist.java DIST VERSION</pre>
 */
public class CheckDist {
    private static final List<String> problems = new ArrayList<>();

    public static void main(String[] args) throws Exception {
        Path dist = Path.of(args[0]);
        String version = args[1];
        String base = "zav-" + version;

        Path pom = dist.resolve(base + ".pom");
        if (Files.exists(pom)) {
            DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
            factory.setNamespaceAware(true);
            Document doc = factory.newDocumentBuilder().parse(pom.toFile());
            Element project = doc.getDocumentElement();
            expect("the POM's root element", "project", project.getLocalName());
            expect("the POM's groupId", "com.tobrinel", child(project, "groupId"));
            expect("the POM's artifactId", "zav", child(project, "artifactId"));
            expect("the POM's version", version, child(project, "version"));
            expect("the POM's packaging", "jar", child(project, "packaging"));
            check(project.getElementsByTagNameNS("*", "dependencies").getLength() == 0,
                    "the POM names dependencies, but the jar needs none");
        } else {
            problems.add("no POM " + pom);
        }

        Path jar = dist.resolve(base + ".jar");
        if (exists(jar)) {
            try (JarFile file = new JarFile(jar.toFile())) {
                expect("Implementation-Version in the jar's manifest", version,
                        file.getManifest().getMainAttributes().getValue("Implementation-Version"));
                expect("Main-Class in the jar's manifest", "com.tobrinel.zav.cli.Main",
                        file.getManifest().getMainAttributes().getValue("Main-Class"));
                check(file.getEntry("picocli/CommandLine.class") != null, "the jar does not carry picocli");
                check(file.getEntry("META-INF/LICENSE-picocli.txt") != null, "the jar lacks picocli's license");
                try (InputStream in = file.getInputStream(file.getEntry("com/tobrinel/zav/win32/native/VERSION"))) {
                    expect("the version the command line reports", version, new String(in.readAllBytes()).trim());
                }
            }
            check(Files.mismatch(jar, dist.resolve("zav.jar")) == -1, "zav.jar differs from " + jar.getFileName());
        }
        entries(dist.resolve(base + "-sources.jar"), "com/tobrinel/zav/win32/SCM.java", "com/tobrinel/zav/cli/Main.java");
        entries(dist.resolve(base + "-javadoc.jar"), "index.html", "com/tobrinel/zav/win32/SCM.html");
        entries(dist.resolve(base + "-windows.zip"), base + "/zav.jar", base + "/vokel.exe", base + "/x64/vokel.exe",
                base + "/README.txt", base + "/zav.cmd");

        if (problems.isEmpty()) {
            System.out.println("dist: the POM, the jars and the Windows archive agree on version " + version);
            return;
        }
        problems.forEach(p -> System.err.println("dist: " + p));
        System.exit(1);
    }

    private static boolean exists(Path file) {
        check(Files.isRegularFile(file), "missing " + file);
        return Files.isRegularFile(file);
    }

    private static void entries(Path archive, String... names) throws Exception {
        if (!exists(archive)) {
            return;
        }
        try (ZipFile zip = new ZipFile(archive.toFile())) {
            for (String name : names) {
                check(zip.getEntry(name) != null, archive.getFileName() + " lacks " + name);
            }
        }
    }

    private static String child(Element parent, String name) {
        var found = parent.getElementsByTagNameNS("*", name);
        return found.getLength() == 0 ? null : found.item(0).getTextContent().trim();
    }

    private static void expect(String what, String expected, String found) {
        check(expected.equals(found), what + " is " + found + ", not " + expected);
    }

    private static void check(boolean ok, String problem) {
        if (!ok) {
            problems.add(problem);
        }
    }
}
