package com.example.app;

import com.tobrinel.zav.service.ServiceLifecycle;
import com.tobrinel.zav.win32.ServiceDescriptor;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;

/**
 * Describes a service with zav, its name read by a picocli command of the application's own, and
 * asks the lifecycle client whether it runs as a service.
 */
@Command(name = "app")
public final class App implements Callable<Integer> {
    @Parameters(index = "0")
    String name;

    @Override
    public Integer call() {
        ServiceDescriptor service = ServiceDescriptor.builder()
                .name(name)
                .displayName(name)
                .serviceClass("com.example.app.Service")
                .classPath("C:\\app\\app.jar")
                .build();
        // The lifecycle client comes with the API's module, which requires it transitively.
        System.out.println("described " + service.getName() + (ServiceLifecycle.isService() ? " as a service" : ""));
        return 0;
    }

    public static void main(String[] args) {
        System.exit(new CommandLine(new App()).execute(args));
    }
}
