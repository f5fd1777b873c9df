/**
 * Windows services that run a Java class, and the Windows registry, from Java.
 *
 * <p>{@link com.tobrinel.zav.win32.ServiceManager} installs services described by a
 * {@link com.tobrinel.zav.win32.ServiceDescriptor}, changes, starts, stops, inspects and removes
 * them; Windows starts such a service through the launcher {@code vokel.exe}, found beside the
 * jar or placed from the jar (see {@link com.tobrinel.zav.win32.SCM}, the original class, kept
 * with its contract for existing callers).
 * {@link com.tobrinel.zav.win32.Win32RegKey} reads and writes string values of a registry key;
 * {@link com.tobrinel.zav.win32.RegistryKey} is an open registry key with values of every type,
 * a chosen 32- or 64-bit view, listings, tree deletion and change notification, and failures
 * reported as {@link com.tobrinel.zav.win32.RegistryException} with the Windows error code.
 * All rely on the native library {@code zav.dll}, which the jar carries for 32- and 64-bit
 * VMs and extracts on first use; the system property {@code zav.library.path} points at a
 * folder with a {@code zav.dll} of one's own instead.
 *
 * <pre>{@code
 * ServiceDescriptor service = ServiceDescriptor.builder()
 *         .name("OrderFeed")
 *         .serviceClass("com.example.feed.FeedService")
 *         .displayName("Order feed")
 *         .classPath("C:\\feed\\feed.jar;C:\\feed\\zav-service.jar")
 *         .workingDirectory("C:\\feed")
 *         .startType(ServiceConfiguration.StartType.AUTO)
 *         .build();
 * try {
 *     new ServiceManager().install(service);
 * } catch (ServiceException e) {
 *     System.err.println("Not installed: " + e.getMessage());
 * }
 *
 * Win32RegKey settings = new Win32RegKey(RootKey.HKEY_CURRENT_USER, "Software\\Example\\Feed");
 * settings.putString("Endpoint", "https://feed.example.com");
 * String endpoint = settings.getString("Endpoint");   // null when absent
 * for (String name : settings.stringValueNames()) {
 *     System.out.println(name + " = " + settings.getString(name));
 * }
 * }</pre>
 */
package com.tobrinel.zav.win32;
