/**
 * The API for a service's own Java code under the launcher {@code vokel.exe}: readiness, status,
 * stop listeners, more time to stop and health checks, through
 * {@link com.tobrinel.zav.service.ServiceLifecycle}. Nothing here loads a native library.
 */
package com.tobrinel.zav.service;
