package com.tobrinel.zav.cli;

import com.tobrinel.zav.win32.RegistryView;
import com.tobrinel.zav.win32.ServiceDescriptor;
import com.tobrinel.zav.win32.ServiceDescriptor.RestartPolicy;
import java.time.Duration;
import java.time.format.DateTimeParseException;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import java.util.Locale;
import java.util.Stack;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import picocli.CommandLine.IParameterConsumer;
import picocli.CommandLine.ITypeConverter;
import picocli.CommandLine.MissingParameterException;
import picocli.CommandLine.Model.ArgSpec;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.TypeConversionException;

/** The option values that are more than a text or a number. */
final class Converters {
    private static final Pattern DURATION = Pattern.compile("(\\d+)(ms|s|m|h|d)?");

    private Converters() {
    }

    /** {@code 500ms}, {@code 30s}, {@code 2m}, {@code 1h}, {@code 1d}, a bare number of seconds, or ISO {@code PT30S}. */
    static final class DurationValue implements ITypeConverter<Duration> {
        @Override
        public Duration convert(String text) {
            Matcher m = DURATION.matcher(text.trim().toLowerCase(Locale.ROOT));
            try {
                if (!m.matches()) {
                    Duration iso = Duration.parse(text.trim());
                    if (iso.isNegative()) {
                        throw new TypeConversionException("must not be negative, not \"" + text + "\"");
                    }
                    return iso;
                }
                long n = Long.parseLong(m.group(1));
                String unit = m.group(2) == null ? "s" : m.group(2);
                switch (unit) {
                    case "ms":
                        return Duration.ofMillis(n);
                    case "m":
                        return Duration.ofMinutes(n);
                    case "h":
                        return Duration.ofHours(n);
                    case "d":
                        return Duration.ofDays(n);
                    default:
                        return Duration.ofSeconds(n);
                }
            } catch (DateTimeParseException | ArithmeticException | NumberFormatException e) {
                throw new TypeConversionException("must be a duration such as 500ms, 30s, 2m, 1h or 1d (a bare"
                        + " number is seconds), not \"" + text + "\"");
            }
        }
    }

    /** {@code never}, {@code on-failure} or {@code always}. */
    static final class RestartValue implements ITypeConverter<RestartPolicy> {
        @Override
        public RestartPolicy convert(String text) {
            for (RestartPolicy policy : RestartPolicy.values()) {
                if (policy.storedText().equalsIgnoreCase(text)) {
                    return policy;
                }
            }
            throw new TypeConversionException(choiceFault(text, "never", "on-failure", "always"));
        }
    }

    /** {@code signal} or {@code started}. */
    static final class ReadyValue implements ITypeConverter<ServiceDescriptor.ReadyMode> {
        @Override
        public ServiceDescriptor.ReadyMode convert(String text) {
            for (ServiceDescriptor.ReadyMode mode : ServiceDescriptor.ReadyMode.values()) {
                if (mode.storedText().equalsIgnoreCase(text)) {
                    return mode;
                }
            }
            throw new TypeConversionException(choiceFault(text, "started", "signal"));
        }
    }

    /** {@code 32} or {@code 64}. */
    static final class ViewValue implements ITypeConverter<RegistryView> {
        @Override
        public RegistryView convert(String text) {
            switch (text) {
                case "32":
                    return RegistryView.REGISTRY_32;
                case "64":
                    return RegistryView.REGISTRY_64;
                default:
                    throw new TypeConversionException(choiceFault(text, "32", "64"));
            }
        }
    }

    /**
     * The one form of a value that is not among those allowed, as the definition file's reader
     * also says it: {@code must be one of a, b, not "c"}.
     */
    static String choiceFault(String text, String... allowed) {
        return "must be one of " + String.join(", ", allowed) + ", not \"" + text + "\"";
    }

    /**
     * A number of bytes, with an optional {@code k}, {@code m} or {@code g} (binary units), in
     * either case, and an optional {@code B}: {@code 50MB}, {@code 50m}, {@code 512k}, {@code 1g}.
     */
    static final class SizeValue implements ITypeConverter<Long> {
        @Override
        public Long convert(String text) {
            Matcher m = Pattern.compile("(\\d+) ?([kmg]?)(i?b)?").matcher(text.trim().toLowerCase(Locale.ROOT));
            if (!m.matches()) {
                throw new TypeConversionException("must be a size such as 50MB, 512k or 1g (a bare number is bytes),"
                        + " not \"" + text + "\"");
            }
            int shift = "kmg".indexOf(m.group(2).isEmpty() ? "-" : m.group(2)) * 10 + 10;
            try {
                long n = Long.parseLong(m.group(1));
                return m.group(2).isEmpty() ? n : Math.multiplyExact(n, 1L << shift);
            } catch (ArithmeticException | NumberFormatException e) {
                throw new TypeConversionException("must be a size of at most 8 exbibytes, not \"" + text + "\"");
            }
        }
    }

    /**
     * Takes the next argument as the value of a repeated option, whatever it looks like, so
     * that {@code --arg --help}, {@code --arg=--env=prod} and {@code --jvm-option -Dk=v} give
     * Java the text rather than zav an option.
     */
    static final class VerbatimValue implements IParameterConsumer {
        @Override
        public void consumeParameters(Stack<String> args, ArgSpec argSpec, CommandSpec commandSpec) {
            if (args.isEmpty()) {
                throw new MissingParameterException(commandSpec.commandLine(), argSpec,
                        "Missing required parameter for option '" + ((OptionSpec) argSpec).longestName() + "' (" + argSpec.paramLabel() + ")");
            }
            Collection<String> values = argSpec.getValue();
            List<String> more = values == null ? new ArrayList<>() : new ArrayList<>(values);
            more.add(args.pop());
            argSpec.setValue(more);
        }
    }

    /**
     * The optional duration of {@code remove --wait}: the next argument when it is a duration,
     * else 30 seconds, so that {@code remove --wait svc} reads svc as the service.
     */
    static final class OptionalWait implements IParameterConsumer {
        static final Duration DEFAULT = Duration.ofSeconds(30);

        @Override
        public void consumeParameters(Stack<String> args, ArgSpec argSpec, CommandSpec commandSpec) {
            Duration wait = DEFAULT;
            if (!args.isEmpty() && !args.peek().startsWith("-")) {
                try {
                    wait = new DurationValue().convert(args.peek());
                    args.pop();
                } catch (TypeConversionException e) {
                    // Not a duration: the service's name, read as the parameter it is.
                    wait = DEFAULT;
                }
            }
            argSpec.setValue(wait);
        }
    }
}
