package com.example.app;

import com.tobrinel.zav.win32.ServiceDescriptor;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;

/** Describes a service with zav, its name read by a picocli command of the application's own. */
@Command(name = "app")
public final class App implements Callable<Integer> {
    @Parameters(index = "0")
    String name;

    @Override
    public Integer call() {
        ServiceDescriptor service = ServiceDescriptor.builder()
                .name(name)
                .description(name)
                .serviceClassName("com.example.app.Service")
                .classpath("C:\\app\\app.jar")
                .build();
        System.out.println("described " + service.getName());
        return 0;
    }

    public static void main(String[] args) {
        System.exit(new CommandLine(new App()).execute(args));
    }
}
