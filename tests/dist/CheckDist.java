import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.JarFile;
import java.util.spi.ToolProvider;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;

/**
 * Checks that the distribution in DIST is whole, agrees on one version, and fits a Java build:
 * <ul>
 *   <li>the lifecycle client, com.tobrinel:zav-service: its jar holds only
 *       com.tobrinel.zav.service, as Java 8 classes, no native file, and the module descriptor of
 *       com.tobrinel.zav.service in META-INF/versions/9, which requires nothing but java.base;
 *       its POM declares no dependency;</li>
 *   <li>the API, com.tobrinel:zav: its jar holds no class outside com.tobrinel.zav and none of
 *       the command line's or the lifecycle client's (no package split between two jars), Java 8
 *       classes, the module descriptor of com.tobrinel.zav.win32 (requiring the lifecycle client
 *       transitively and Jackson core), zav's licence, both native libraries and both launchers
 *       with their SHA-256 sums;</li>
 *   <li>the command line, com.tobrinel:zav-cli: its jar holds only com.tobrinel.zav.cli;</li>
 *   <li>each POM parses, names its coordinates and the Apache License 2.0, and declares every
 *       library its jar's classes use (jdeps tells which packages they use beyond the JDK);</li>
 *   <li>the runnable zav.jar: every class inside com.tobrinel.zav (picocli and Jackson
 *       relocated), the licence texts and NOTICE, and {@code java -jar zav.jar --version} and
 *       {@code --help} answered;</li>
 *   <li>the sources and Javadoc jars, and the Windows archive with the jar, both launchers, the
 *       README and the licence.</li>
 * </ul>
 *
 * <pre>java tests/dist/CheckDist.java DIST VERSION</pre>
 */
public class CheckDist {
    private static final List<String> problems = new ArrayList<>();

    /** Which artifact provides a package a jar uses, by the package's prefix. */
    private static final Map<String, String> PROVIDERS = new LinkedHashMap<>();

    static {
        PROVIDERS.put("com.tobrinel.zav.cli", "com.tobrinel:zav-cli");
        PROVIDERS.put("com.tobrinel.zav.service", "com.tobrinel:zav-service");
        PROVIDERS.put("com.tobrinel.zav", "com.tobrinel:zav");
        PROVIDERS.put("picocli", "info.picocli:picocli");
        PROVIDERS.put("com.fasterxml.jackson.core", "com.fasterxml.jackson.core:jackson-core");
        PROVIDERS.put("com.fasterxml.jackson.databind", "com.fasterxml.jackson.core:jackson-databind");
        PROVIDERS.put("com.fasterxml.jackson.annotation", "com.fasterxml.jackson.core:jackson-annotations");
    }

    public static void main(String[] args) throws Exception {
        Path dist = Path.of(args[0]);
        String version = args[1];

        Path serviceJar = dist.resolve("zav-service-" + version + ".jar");
        Path apiJar = dist.resolve("zav-" + version + ".jar");
        Path cliJar = dist.resolve("zav-cli-" + version + ".jar");
        checkPom(dist.resolve("zav-service-" + version + ".pom"), "zav-service", version, serviceJar);
        if (exists(serviceJar)) {
            checkServiceJar(serviceJar, version);
        }
        checkPom(dist.resolve("zav-" + version + ".pom"), "zav", version, apiJar);
        checkPom(dist.resolve("zav-cli-" + version + ".pom"), "zav-cli", version, cliJar);
        if (exists(apiJar)) {
            checkApiJar(apiJar, version);
        }
        if (exists(cliJar)) {
            try (JarFile jar = new JarFile(cliJar.toFile())) {
                classesOnlyUnder(jar, "com/tobrinel/zav/cli/");
                entries(jar, "META-INF/LICENSE", "com/tobrinel/zav/cli/Main.class", "com/tobrinel/zav/cli/help/zav.txt");
            }
        }
        Path runnable = dist.resolve("zav.jar");
        if (exists(runnable)) {
            checkRunnable(runnable, version);
        }
        Map<String, String> typeOf = Map.of("zav-service", "com/tobrinel/zav/service/ServiceLifecycle",
                "zav", "com/tobrinel/zav/win32/SCM", "zav-cli", "com/tobrinel/zav/cli/Main");
        for (String artifact : List.of("zav-service", "zav", "zav-cli")) {
            String base = artifact + "-" + version;
            zipEntries(dist.resolve(base + "-sources.jar"), "META-INF/LICENSE", typeOf.get(artifact) + ".java");
            zipEntries(dist.resolve(base + "-javadoc.jar"), "index.html", typeOf.get(artifact) + ".html");
        }
        zipEntries(dist.resolve("zav-service-" + version + "-sources.jar"), "module-info.java");
        zipEntries(dist.resolve("zav-" + version + "-sources.jar"), "module-info.java");
        String name = "zav-" + version;
        Path zip = dist.resolve(name + "-windows.zip");
        zipEntries(zip, name + "/zav.jar", name + "/vokel.exe", name + "/x64/vokel.exe", name + "/README.txt",
                name + "/LICENSE.txt", name + "/zav.cmd");
        if (Files.isRegularFile(zip) && Files.isRegularFile(runnable)) {
            try (ZipFile file = new ZipFile(zip.toFile())) {
                ZipEntry inside = file.getEntry(name + "/zav.jar");
                if (inside != null) {
                    try (InputStream in = file.getInputStream(inside)) {
                        check(java.util.Arrays.equals(in.readAllBytes(), Files.readAllBytes(runnable)),
                                "the zip's zav.jar differs from dist/zav.jar");
                    }
                }
            }
        }

        if (problems.isEmpty()) {
            System.out.println("dist: the POMs, the jars and the Windows archive agree on version " + version
                    + "; the lifecycle client and the API are modules of their own, Java 8 classes, no package"
                    + " in both; each POM declares what its jar uses");
            return;
        }
        problems.forEach(p -> System.err.println("dist: " + p));
        System.exit(1);
    }

    private static void checkServiceJar(Path file, String version) throws Exception {
        try (JarFile jar = new JarFile(file.toFile())) {
            classesOnlyUnder(jar, "com/tobrinel/zav/service/");
            java8Classes(jar);
            jar.stream().map(ZipEntry::getName).filter(n -> n.endsWith(".dll") || n.endsWith(".exe"))
                    .forEach(n -> problems.add(file.getFileName() + " carries the native file " + n));
            expect(file.getFileName() + "'s Implementation-Version", version,
                    jar.getManifest().getMainAttributes().getValue("Implementation-Version"));
            entries(jar, "META-INF/LICENSE", "com/tobrinel/zav/service/ServiceLifecycle.class");
        }
        ModuleDescriptor module = module(file, "com.tobrinel.zav.service");
        if (module != null) {
            expect(file.getFileName() + "'s module requires", "[java.base]",
                    module.requires().stream().map(ModuleDescriptor.Requires::name).sorted().toList().toString());
        }
    }

    private static void checkApiJar(Path file, String version) throws Exception {
        try (JarFile jar = new JarFile(file.toFile())) {
            classesOnlyUnder(jar, "com/tobrinel/zav/");
            java8Classes(jar);
            for (String other : List.of("com/tobrinel/zav/cli/", "com/tobrinel/zav/service/")) {
                jar.stream().filter(e -> e.getName().startsWith(other))
                        .forEach(e -> problems.add(file.getFileName() + " holds another jar's " + e.getName()));
            }
            check(jar.getManifest().getMainAttributes().getValue("Automatic-Module-Name") == null,
                    file.getFileName() + " names an automatic module beside its module descriptor");
            expect(file.getFileName() + "'s Implementation-Version", version,
                    jar.getManifest().getMainAttributes().getValue("Implementation-Version"));
            String folder = "com/tobrinel/zav/win32/native/";
            entries(jar, "META-INF/LICENSE", folder + "VERSION", folder + "SHA256SUMS");
            String recorded = text(jar, folder + "VERSION");
            expect("the version the API jar records", version, recorded == null ? null : recorded.trim());
            String sums = text(jar, folder + "SHA256SUMS");
            for (String carried : List.of("x86/zav.dll", "x64/zav.dll", "x86/vokel.exe", "x64/vokel.exe")) {
                ZipEntry entry = jar.getEntry(folder + carried);
                if (entry == null) {
                    problems.add(file.getFileName() + " does not carry " + carried);
                    continue;
                }
                byte[] bytes;
                try (InputStream in = jar.getInputStream(entry)) {
                    bytes = in.readAllBytes();
                }
                String sum = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
                check(sums != null && sums.contains(sum + "  " + carried),
                        file.getFileName() + " records no SHA-256 " + sum + " for " + carried);
            }
        }
        ModuleDescriptor module = module(file, "com.tobrinel.zav.win32");
        if (module != null) {
            Set<String> requires = new TreeSet<>();
            module.requires().forEach(r -> requires.add(r.name() + (r.modifiers().contains(
                    ModuleDescriptor.Requires.Modifier.TRANSITIVE) ? " (transitive)" : "")));
            expect(file.getFileName() + "'s module requires",
                    "[com.fasterxml.jackson.core, com.tobrinel.zav.service (transitive), java.base]", requires.toString());
        }
    }

    /**
     * The module descriptor of a jar, as a Java 9 or later VM reads it: not automatic, named
     * {@code name}, exporting its one package, in META-INF/versions/9 so that Java 8 tools see
     * only classes of Java 8. Null (and a problem) when it is not so.
     */
    private static ModuleDescriptor module(Path file, String name) throws Exception {
        try (JarFile jar = new JarFile(file.toFile())) {
            check(jar.getEntry("module-info.class") == null, file.getFileName()
                    + " holds module-info.class at its root, which Java 8 tools take for a class");
            entries(jar, "META-INF/versions/9/module-info.class");
            expect(file.getFileName() + "'s Multi-Release", "true",
                    jar.getManifest().getMainAttributes().getValue("Multi-Release"));
        }
        Set<ModuleReference> found = ModuleFinder.of(file).findAll();
        if (found.size() != 1) {
            problems.add(file.getFileName() + " is not one module: " + found);
            return null;
        }
        ModuleDescriptor module = found.iterator().next().descriptor();
        check(!module.isAutomatic(), file.getFileName() + " is an automatic module, with no descriptor of its own");
        expect(file.getFileName() + "'s module", name, module.name());
        expect(file.getFileName() + "'s module exports", "[" + name + "]",
                module.exports().stream().map(e -> e.source() + (e.isQualified() ? " to " + e.targets() : ""))
                        .sorted().toList().toString());
        return module;
    }

    /** Every class of the jar but its module descriptor is of Java 8 (class file version 52). */
    private static void java8Classes(JarFile jar) throws Exception {
        for (ZipEntry entry : Collections.list(jar.entries())) {
            if (!entry.getName().endsWith(".class") || entry.getName().startsWith("META-INF/versions/")) {
                continue;
            }
            try (InputStream in = jar.getInputStream(entry)) {
                byte[] head = in.readNBytes(8);
                int major = ((head[6] & 0xff) << 8) | (head[7] & 0xff);
                check(major == 52, Path.of(jar.getName()).getFileName() + "'s " + entry.getName()
                        + " is of class file version " + major + ", not 52 (Java 8)");
            }
        }
    }

    private static void checkRunnable(Path file, String version) throws Exception {
        try (JarFile jar = new JarFile(file.toFile())) {
            expect("Main-Class of zav.jar", "com.tobrinel.zav.cli.Main",
                    jar.getManifest().getMainAttributes().getValue("Main-Class"));
            expect("Implementation-Version of zav.jar", version,
                    jar.getManifest().getMainAttributes().getValue("Implementation-Version"));
            classesOnlyUnder(jar, "com/tobrinel/zav/");
            entries(jar, "META-INF/LICENSE", "META-INF/NOTICE", "META-INF/LICENSE-picocli.txt",
                    "META-INF/LICENSE-jackson-core.txt", "com/tobrinel/zav/cli/shaded/picocli/CommandLine.class");
            String notice = text(jar, "META-INF/NOTICE");
            check(notice != null && notice.contains("picocli") && notice.contains("Jackson"),
                    "zav.jar's NOTICE does not name picocli and Jackson");
            for (String licence : List.of("META-INF/LICENSE", "META-INF/LICENSE-picocli.txt", "META-INF/LICENSE-jackson-core.txt")) {
                String text = text(jar, licence);
                check(text != null && text.contains("TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION"),
                        "zav.jar's " + licence + " is not the full text of the Apache License 2.0");
            }
        }
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        String answer = run(java, "-jar", file.toString(), "--version");
        expect("java -jar zav.jar --version", "zav " + version, answer == null ? null : answer.trim());
        String help = run(java, "-jar", file.toString(), "--help");
        check(help != null && help.startsWith("Usage: zav"), "java -jar zav.jar --help printed " + help);
    }

    /** Standard output of a command that must end with 0; null (and a problem) otherwise. */
    private static String run(String... command) throws Exception {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        process.getOutputStream().close();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        int exit = process.waitFor();
        if (exit != 0) {
            problems.add(String.join(" ", command) + " ended with " + exit + ": " + output);
            return null;
        }
        return output;
    }

    private static void checkPom(Path pom, String artifactId, String version, Path jar) throws Exception {
        if (!exists(pom)) {
            return;
        }
        DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
        factory.setNamespaceAware(true);
        Element project = factory.newDocumentBuilder().parse(pom.toFile()).getDocumentElement();
        String name = pom.getFileName().toString();
        expect(name + "'s root element", "project", project.getLocalName());
        expect(name + "'s groupId", "com.tobrinel", child(project, "groupId"));
        expect(name + "'s artifactId", artifactId, child(project, "artifactId"));
        expect(name + "'s version", version, child(project, "version"));
        expect(name + "'s packaging", "jar", child(project, "packaging"));
        NodeList licences = project.getElementsByTagNameNS("*", "license");
        check(licences.getLength() == 1 && "Apache License, Version 2.0".equals(child((Element) licences.item(0), "name")),
                name + " does not declare the Apache License, Version 2.0");

        Set<String> declared = new TreeSet<>();
        NodeList dependencies = project.getElementsByTagNameNS("*", "dependency");
        for (int i = 0; i < dependencies.getLength(); i++) {
            Element dependency = (Element) dependencies.item(i);
            String scope = child(dependency, "scope");
            if (scope == null || scope.equals("compile") || scope.equals("runtime")) {
                declared.add(child(dependency, "groupId") + ":" + child(dependency, "artifactId"));
            }
            check(child(dependency, "version") != null, name + " names " + child(dependency, "artifactId") + " without a version");
        }
        if (artifactId.equals("zav-service")) {
            check(declared.isEmpty(), name + " declares dependencies, which the lifecycle client must not have: "
                    + declared);
        }
        if (!Files.isRegularFile(jar)) {
            return;
        }
        String self = "com.tobrinel:" + artifactId;
        for (String pkg : usedPackages(jar)) {
            String provider = provider(pkg);
            if (provider == null) {
                problems.add(jar.getFileName() + " uses package " + pkg + ", which no known artifact provides");
            } else if (!provider.equals(self) && !declared.contains(provider)) {
                problems.add(jar.getFileName() + " uses package " + pkg + ", but " + name + " does not declare "
                        + provider);
            }
        }
    }

    private static String provider(String pkg) {
        for (Map.Entry<String, String> entry : PROVIDERS.entrySet()) {
            if (pkg.equals(entry.getKey()) || pkg.startsWith(entry.getKey() + ".")) {
                return entry.getValue();
            }
        }
        return null;
    }

    /** The packages outside the jar and the JDK that its classes use, as jdeps finds them. */
    private static Set<String> usedPackages(Path jar) {
        ToolProvider jdeps = ToolProvider.findFirst("jdeps").orElseThrow();
        StringWriter out = new StringWriter();
        // The classes of Java 8, not the module descriptor of the jar's versions/9.
        int exit = jdeps.run(new PrintWriter(out), new PrintWriter(out), "--multi-release", "base",
                "-verbose:package", jar.toString());
        Set<String> used = new TreeSet<>();
        for (String line : out.toString().split("\\R")) {
            // "   com.tobrinel.zav.cli   -> picocli   not found"
            String[] words = line.trim().split("\\s+");
            if (words.length >= 5 && words[1].equals("->") && line.trim().endsWith("not found")) {
                used.add(words[2]);
            }
        }
        check(exit == 0, "jdeps failed on " + jar + ": " + out);
        return used;
    }

    private static void classesOnlyUnder(JarFile jar, String prefix) {
        List<String> strays = Collections.list(jar.entries()).stream().map(ZipEntry::getName)
                .filter(n -> n.endsWith(".class") && !n.startsWith(prefix)
                        && !n.matches("META-INF/versions/\\d+/module-info\\.class")).toList();
        check(strays.isEmpty(), Path.of(jar.getName()).getFileName() + " holds classes outside " + prefix + ": "
                + strays.stream().limit(5).toList() + (strays.size() > 5 ? " and more" : ""));
    }

    private static String text(JarFile jar, String name) throws Exception {
        ZipEntry entry = jar.getEntry(name);
        if (entry == null) {
            return null;
        }
        try (InputStream in = jar.getInputStream(entry)) {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            in.transferTo(bytes);
            return bytes.toString(StandardCharsets.UTF_8);
        }
    }

    private static boolean exists(Path file) {
        check(Files.isRegularFile(file), "missing " + file);
        return Files.isRegularFile(file);
    }

    private static void entries(JarFile jar, String... names) {
        for (String name : names) {
            check(jar.getEntry(name) != null, Path.of(jar.getName()).getFileName() + " lacks " + name);
        }
    }

    private static void zipEntries(Path archive, String... names) throws Exception {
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
        NodeList children = parent.getChildNodes();
        for (int i = 0; i < children.getLength(); i++) {
            if (children.item(i) instanceof Element element && name.equals(element.getLocalName())) {
                return element.getTextContent().trim();
            }
        }
        return null;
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
