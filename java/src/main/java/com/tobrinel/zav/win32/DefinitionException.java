package com.tobrinel.zav.win32;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A service definition that does not follow the definition file's format: the message names
 * the line and the field.
 */
public class DefinitionException extends Exception {
    private static final long serialVersionUID = 1L;

    /** The line of the file the fault is on, or 0 when it has none. */
    private final int line;
    /** The field the fault is in, as a path such as {@code services[0].logKeep}; may be empty. */
    private final String field;
    /** Every fault found, this one first; null after deserialization, which keeps the message. */
    private final transient List<DefinitionException> faults;

    /**
     * Creates the exception.
     *
     * @param message what is wrong, with the line and the field
     * @param line the line, from 1, or 0 when unknown
     * @param field the field's path, such as {@code services[0].jvmOptions}, or empty
     */
    public DefinitionException(String message, int line, String field) {
        super(message);
        this.line = line;
        this.field = field == null ? "" : field;
        this.faults = Collections.singletonList(this);
    }

    private DefinitionException(List<DefinitionException> faults) {
        super(joined(faults));
        this.line = faults.get(0).line;
        this.field = faults.get(0).field;
        this.faults = Collections.unmodifiableList(new ArrayList<>(faults));
    }

    private static String joined(List<DefinitionException> faults) {
        List<String> messages = new ArrayList<>();
        for (DefinitionException fault : faults) {
            messages.add(fault.getMessage());
        }
        return String.join(System.lineSeparator(), messages);
    }

    /** One exception for the faults of a file: the first one's line and field, every message. */
    static DefinitionException of(List<DefinitionException> faults) {
        return faults.size() == 1 ? faults.get(0) : new DefinitionException(faults);
    }

    /**
     * Returns every fault found in the file, each with its own line and field: this one alone
     * when it is the only one.
     *
     * @return the faults, in the file's order, unmodifiable
     */
    public List<DefinitionException> getFaults() {
        return faults == null ? Collections.singletonList(this) : faults;
    }

    /**
     * Returns the line of the file where the fault lies.
     *
     * @return the line, from 1, or 0 when unknown
     */
    public int getLine() {
        return line;
    }

    /**
     * Returns the field at fault.
     *
     * @return its path, such as {@code services[0].jvmOptions}, or empty for the whole file
     */
    public String getField() {
        return field;
    }
}
