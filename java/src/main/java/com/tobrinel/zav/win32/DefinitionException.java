package com.tobrinel.zav.win32;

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
