/**
 * The lifecycle client of a service that zav's launcher runs: readiness, stop notices, more time
 * to stop and health answers ({@code com.tobrinel.zav.service.ServiceLifecycle}). It has no
 * native code and needs nothing beyond {@code java.base}, so that a service's own code can
 * require it without the rest of zav.
 */
module com.tobrinel.zav.service {
    exports com.tobrinel.zav.service;
}
