package com.tobrinel.zav.win32;

import java.util.Objects;

/**
 * The account a service runs as. Every kind but {@link #user(String)} runs without a password:
 * Windows manages the built-in accounts, virtual accounts and managed service accounts itself.
 */
public final class ServiceAccount {
    /** The kinds of account. */
    public enum Kind {
        /** {@code LocalSystem}: full rights on the computer (the default). */
        LOCAL_SYSTEM,
        /** {@code NT AUTHORITY\LocalService}: few rights, anonymous on the network. */
        LOCAL_SERVICE,
        /** {@code NT AUTHORITY\NetworkService}: few rights, the computer's identity on the network. */
        NETWORK_SERVICE,
        /** {@code NT SERVICE\<service name>}: an account of the service's own. */
        VIRTUAL,
        /** A (group) managed service account of a domain, {@code DOMAIN\name$}. */
        MANAGED,
        /** A user account with a password; it is given the right to log on as a service. */
        USER
    }

    private static final ServiceAccount LOCAL_SYSTEM = new ServiceAccount(Kind.LOCAL_SYSTEM, null);
    private static final ServiceAccount LOCAL_SERVICE =
            new ServiceAccount(Kind.LOCAL_SERVICE, "NT AUTHORITY\\LocalService");
    private static final ServiceAccount NETWORK_SERVICE =
            new ServiceAccount(Kind.NETWORK_SERVICE, "NT AUTHORITY\\NetworkService");
    private static final ServiceAccount VIRTUAL = new ServiceAccount(Kind.VIRTUAL, null);

    private final Kind kind;
    private final String name;

    private ServiceAccount(Kind kind, String name) {
        this.kind = kind;
        this.name = name;
    }

    /**
     * The local system account.
     *
     * @return the account
     */
    public static ServiceAccount localSystem() {
        return LOCAL_SYSTEM;
    }

    /**
     * {@code NT AUTHORITY\LocalService}.
     *
     * @return the account
     */
    public static ServiceAccount localService() {
        return LOCAL_SERVICE;
    }

    /**
     * {@code NT AUTHORITY\NetworkService}.
     *
     * @return the account
     */
    public static ServiceAccount networkService() {
        return NETWORK_SERVICE;
    }

    /**
     * The virtual account {@code NT SERVICE\<service name>} that Windows makes for the service.
     *
     * @return the account
     */
    public static ServiceAccount virtualAccount() {
        return VIRTUAL;
    }

    /**
     * A managed service account, which Windows gives its password.
     *
     * @param name the account, {@code DOMAIN\name$}
     * @return the account
     * @throws IllegalArgumentException if the name does not end with {@code $}
     * @throws NullPointerException if {@code name} is null
     */
    public static ServiceAccount managedServiceAccount(String name) {
        Objects.requireNonNull(name, "managed service account name");
        if (!name.endsWith("$")) {
            throw new IllegalArgumentException("A managed service account's name ends with '$': \""
                    + name + "\"");
        }
        return new ServiceAccount(Kind.MANAGED, name);
    }

    /**
     * A user account; its password goes to {@link ServiceDescriptor.Builder#password(char[])}.
     *
     * @param name the account, for example {@code .\svc} or {@code DOMAIN\svc}
     * @return the account
     * @throws NullPointerException if {@code name} is null
     */
    public static ServiceAccount user(String name) {
        return new ServiceAccount(Kind.USER, Objects.requireNonNull(name, "user account name"));
    }

    /**
     * Returns the kind of account.
     *
     * @return the kind
     */
    public Kind getKind() {
        return kind;
    }

    /**
     * Returns the account a name stands for: {@code LocalSystem}, {@code LocalService},
     * {@code NetworkService} (also as {@code NT AUTHORITY\\...}), {@code virtual} or
     * {@code NT SERVICE\\<serviceName>}, a managed service account ending with {@code $}, else a
     * user account.
     *
     * @param text the name, as Windows reports it or as the command line takes it; null for
     *     the local system account
     * @param serviceName the service's name, which names its virtual account
     * @return the account
     */
    public static ServiceAccount named(String text, String serviceName) {
        if (text == null || text.equalsIgnoreCase("LocalSystem") || text.equalsIgnoreCase(".\\LocalSystem")
                || text.equalsIgnoreCase("NT AUTHORITY\\SYSTEM")) {
            return localSystem();
        }
        if (text.equalsIgnoreCase("LocalService") || text.equalsIgnoreCase("NT AUTHORITY\\LocalService")) {
            return localService();
        }
        if (text.equalsIgnoreCase("NetworkService") || text.equalsIgnoreCase("NT AUTHORITY\\NetworkService")) {
            return networkService();
        }
        if (text.equalsIgnoreCase("virtual") || text.equalsIgnoreCase("NT SERVICE\\" + serviceName)) {
            return virtualAccount();
        }
        if (text.endsWith("$")) {
            return managedServiceAccount(text);
        }
        return user(text);
    }

    // The name Windows gets for a service called serviceName; null for the local system.
    String nameFor(String serviceName) {
        return kind == Kind.VIRTUAL ? "NT SERVICE\\" + serviceName : name;
    }

    /** Describes the account. */
    @Override
    public String toString() {
        return name == null ? kind.toString() : kind + " " + name;
    }
}
