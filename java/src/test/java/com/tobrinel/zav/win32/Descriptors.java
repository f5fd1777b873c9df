package com.tobrinel.zav.win32;

/** The service descriptor fixture of the tests. */
final class Descriptors {
    private Descriptors() {
    }

    /** A builder with every required setting, ready to build. */
    static ServiceDescriptor.Builder complete() {
        return ServiceDescriptor.builder()
                .name("OrderFeed")
                .serviceClass("com.example.Feed")
                .displayName("Order feed")
                .classPath("C:\\feed\\feed.jar");
    }
}
